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
}  // namespace

std::string logPath() {
  const std::string dir = tempDir();
  return dir.empty() ? std::string() : joinPath(dir, std::string(logFileName));  // never the current folder
}

void* openLog() {
  const std::string path = logPath();
  HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(win::Utf16(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
  DWORD written = 0;
  WriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace setup
