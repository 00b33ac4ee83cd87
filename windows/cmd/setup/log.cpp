#include "log.h"

#include <windows.h>

#include "constants.h"
#include "fs.h"
#include "path.h"
#include "win/format.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace setup {

namespace {
SRWLOCK logLock = SRWLOCK_INIT;

// Holds the log's lock for a scope.
struct Locked {
  Locked() { AcquireSRWLockExclusive(&logLock); }
  ~Locked() { ReleaseSRWLockExclusive(&logLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};
HANDLE logFile = nullptr;  // nullptr: lines are dropped

// Appends from two processes are whole lines on Windows, but Wine appends by
// writing at the end it saw last, so that one line can overwrite another's;
// the turn keeps them apart. Only a conflict with another writer is waited
// for, a second at most, so that a process holding the turn cannot stop the
// log; a lock call that fails for any other reason (a file system without
// locks) is not tried again. Without the turn the line is written all the
// same.
bool takeTurn(HANDLE file, OVERLAPPED& at) {
  auto lockFileEx = win::Fn<decltype(&::LockFileEx)>(win::procs::LockFileEx);
  if (!lockFileEx) return false;
  at.Offset = static_cast<DWORD>(logTurnOffset);
  at.OffsetHigh = static_cast<DWORD>(logTurnOffset >> 32);
  for (int i = 0; i < 100; ++i) {
    if (lockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
    Sleep(10);
  }
  return false;
}

// The log's entry as opened: a plain file with this one name. A link, or a
// second name of a file elsewhere, would take the lines to that file.
// (Asked for as two small facts: GetFileInformationByHandle would ask the
// volume for its serial number as well, a call to the mount manager under
// Wine.)
bool ownFile(HANDLE h) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
    return false;
  if (basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  return standard.NumberOfLinks == 1;
}
// A power cut can leave the end of an earlier run's lines as zeros without a
// line end; the lines of this run then start on a line of their own.
void endLastLine(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) return;
  OVERLAPPED turn{};
  const bool turnTaken = takeTurn(file, turn);
  OVERLAPPED at{};
  const uint64_t last = static_cast<uint64_t>(size.QuadPart) - 1;
  at.Offset = static_cast<DWORD>(last);
  at.OffsetHigh = static_cast<DWORD>(last >> 32);
  char c = '\n';
  DWORD n = 0;
  if (ReadFile(file, &c, 1, &n, &at) && n == 1 && c != '\n') WriteFile(file, "\n", 1, &n, nullptr);
  if (turnTaken) UnlockFileEx(file, 0, 1, 0, &turn);
}
}  // namespace

std::string logPath() {
  const std::string dir = tempDir();
  return dir.empty() ? std::string() : joinPath(dir, std::string(logFileName));  // never the current folder
}

void* openLog() {
  const std::string path = logPath();
  // The entry itself is opened, never what a link there points at.
  HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(sysPath(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE && !ownFile(h)) {
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  Locked lock;
  if (h == INVALID_HANDLE_VALUE) {
    logFile = nullptr;
    return nullptr;
  }
  endLastLine(h);
  logFile = h;
  return h;
}

bool logOpen() { return logFile != nullptr; }

void closeLog(void* file) {
  if (!file) return;
  Locked lock;
  if (logFile == file) logFile = nullptr;
  CloseHandle(static_cast<HANDLE>(file));
}

std::string logTimestamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  using win::zeroPadded;
  return zeroPadded(t.wYear, 4) + "/" + zeroPadded(t.wMonth, 2) + "/" + zeroPadded(t.wDay, 2) + " " +
         zeroPadded(t.wHour, 2) + ":" + zeroPadded(t.wMinute, 2) + ":" + zeroPadded(t.wSecond, 2);
}

std::string logEscape(std::string_view text) {
  static const char hex[] = "0123456789abcdef";  // as %q writes it
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F (C2 80..C2 9F): the C1 controls, NEL among them.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F || c1) {
      for (size_t k = 0; k < (c1 ? 2u : 1u); ++k) {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        out += "\\x";
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
      }
      if (c1) ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void logArgs(std::string_view fmt, const win::FormatArg* args, size_t n) {
  logLine(win::formatArgs(fmt, args, n));
}

void logLine(const std::string& message) {
  const std::string line = logTimestamp() + " " + logEscape(message) + "\n";
  Locked lock;
  if (!logFile) return;
  OVERLAPPED turn{};
  const bool turnTaken = takeTurn(logFile, turn);
  DWORD written = 0;
  WriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  if (turnTaken) UnlockFileEx(logFile, 0, 1, 0, &turn);
}

}  // namespace setup
