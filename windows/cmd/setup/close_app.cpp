#include <windows.h>

#include "close_app.h"
#include "constants.h"
#include "log.h"
#include "win/handle.h"
#include "win/shell.h"

namespace setup {

namespace {

const DWORD waitPerWindowMs = 10000;
const int polls = 50;
const DWORD pollPauseMs = 200;

}  // namespace

void closeApp() {
  for (std::string_view cls : appWindowClasses) {
    const std::string name(cls);
    uintptr_t window = win::FindWindow(name);
    if (!window) continue;
    logf("closing the running program (%s)", name);
    uint32_t pid = win::WindowProcessID(window);
    win::PostMessage(window, WM_CLOSE, 0, 0);
    if (pid) {
      win::Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
      if (process) {
        WaitForSingleObject(process.Get(), waitPerWindowMs);
        continue;
      }
    }
    // Without the process, wait for its window to go.
    for (int i = 0; i < polls; ++i) {
      if (!win::FindWindow(name)) break;
      Sleep(pollPauseMs);
    }
  }
}

}  // namespace setup
