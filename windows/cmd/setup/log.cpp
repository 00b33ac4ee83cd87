#include "log.h"

#include <windows.h>

#include "constants.h"
#include "fs.h"
#include "win/format.h"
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
// the turn keeps them apart. It is waited for a second at most, so that a
// process holding it cannot stop the log: the line is written all the same.
bool takeTurn(HANDLE file, OVERLAPPED& at) {
  at.Offset = static_cast<DWORD>(logTurnOffset);
  at.OffsetHigh = static_cast<DWORD>(logTurnOffset >> 32);
  for (int i = 0; i < 100; ++i) {
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    Sleep(10);
  }
  return false;
}
}  // namespace

std::string logPath() {
  const std::string dir = tempDir();
  return dir.empty() ? std::string() : joinPath(dir, std::string(logFileName));  // never the current folder
}

void* openLog() {
  const std::string path = logPath();
  HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(win::Utf16(path), FILE_APPEND_DATA | FILE_READ_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  Locked lock;
  if (h == INVALID_HANDLE_VALUE) {
    logFile = nullptr;
    return nullptr;
  }
  logFile = h;
  return h;
}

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

void logLine(const std::string& message) {
  std::string line = logTimestamp() + " " + message;
  if (line.back() != '\n') line.push_back('\n');
  Locked lock;
  if (!logFile) return;
  OVERLAPPED turn{};
  const bool turnTaken = takeTurn(logFile, turn);
  DWORD written = 0;
  WriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  if (turnTaken) UnlockFileEx(logFile, 0, 1, 0, &turn);
}

}  // namespace setup
