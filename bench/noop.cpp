// A Windows program that does nothing: the floor for start-up time.
// With --hold it keeps one hidden window open until it is killed: Wine then
// keeps its desktop process running, as Windows always does, so that no
// contender pays for starting it.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmd, int) {
  if (cmd && lstrcmpW(cmd, L"--hold") == 0) {
    CreateWindowExW(0, L"STATIC", L"bench desktop keeper", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                    nullptr);
    for (;;) Sleep(INFINITE);
  }
  return 0;
}
