#include <windows.h>

#include <vector>

#include "close_app.h"
#include "constants.h"
#include "log.h"
#include "win/handle.h"
#include "win/shell.h"

namespace setup {

namespace {

const DWORD waitMs = 10000;
const int polls = 50;
const DWORD pollPauseMs = 200;

// One window asked to close, and its process when it could be opened.
struct Asked {
  std::string cls;
  uintptr_t window = 0;
  win::Handle process;
};

bool stillThere(const Asked& a) {
  for (uintptr_t w : win::FindWindows(a.cls))
    if (w == a.window) return true;
  return false;
}

}  // namespace

win::Error closeApp() {
  std::vector<Asked> asked;
  std::string stays;
  for (std::string_view cls : appWindowClasses) {
    const std::string name(cls);
    for (uintptr_t window : win::FindWindows(name)) {
      const uint32_t pid = win::WindowProcessID(window);
      Asked a;
      a.cls = name;
      a.window = window;
      if (win::Error err = win::PostMessage(window, WM_CLOSE, 0, 0)) {
        // A window that went meanwhile belongs to a copy that is closing
        // already (asked by a run that ended since): its process is waited
        // for like the others.
        if (!stillThere(a)) {
          logf("the running program is closing (%s)", name);
          if (pid) a.process = win::Handle(OpenProcess(SYNCHRONIZE, FALSE, pid));
          asked.push_back(std::move(a));
          continue;
        }
        // Refused, as by a copy started as administrator (UIPI): it was
        // never asked, so waiting for it could only run out the time.
        logf("could not ask the running program to close (%s): %v", name, err);
        stays = name;
        continue;
      }
      logf("closing the running program (%s)", name);
      if (pid) a.process = win::Handle(OpenProcess(SYNCHRONIZE, FALSE, pid));
      asked.push_back(std::move(a));
    }
  }

  // The copies close side by side: one time limit for all of them. A window
  // whose process cannot be opened is watched until it goes.
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  const auto left = [&]() -> DWORD {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  };
  for (Asked& a : asked) {
    if (a.process) {
      if (WaitForSingleObject(a.process.Get(), left()) == WAIT_OBJECT_0) continue;
    } else {
      bool gone = false;
      for (int i = 0;; ++i) {
        if (!stillThere(a)) {
          gone = true;
          break;
        }
        if (i == polls || !left()) break;
        Sleep(pollPauseMs);
      }
      if (gone) continue;
    }
    if (stays.empty()) stays = a.cls;
  }
  if (stays.empty()) return {};
  logf("the running program did not close (%s)", stays);
  return win::Error::New("не удалось закрыть Rolva: программа всё ещё работает — закройте её и повторите");
}

}  // namespace setup
