#include "log.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "constants.h"
#include "fs.h"
#include "win/utf16.h"

namespace setup {

namespace {
std::mutex logMutex;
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
  std::lock_guard<std::mutex> lock(logMutex);
  if (h == INVALID_HANDLE_VALUE) {
    logFile = nullptr;
    return nullptr;
  }
  logFile = h;
  return h;
}

void closeLog(void* file) {
  if (!file) return;
  std::lock_guard<std::mutex> lock(logMutex);
  if (logFile == file) logFile = nullptr;
  CloseHandle(static_cast<HANDLE>(file));
}

std::string logTimestamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return buf;
}

void logLine(const std::string& message) {
  std::string line = logTimestamp() + " " + message;
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(logMutex);
  if (!logFile) return;
  DWORD written = 0;
  WriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace setup
