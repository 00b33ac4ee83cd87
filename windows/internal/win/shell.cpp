#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "win/shell.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace win {

uintptr_t FindWindow(const std::string& cls) {
  auto findWindow = Fn<HWND(WINAPI*)(LPCWSTR, LPCWSTR)>(procs::FindWindowW);
  if (!findWindow) return 0;
  Utf16 name(cls);
  return reinterpret_cast<uintptr_t>(findWindow(name, nullptr));
}

std::vector<uintptr_t> FindWindows(const std::string& cls) {
  std::vector<uintptr_t> found;
  auto findWindowEx = Fn<HWND(WINAPI*)(HWND, HWND, LPCWSTR, LPCWSTR)>(procs::FindWindowExW);
  if (!findWindowEx) return found;
  Utf16 name(cls);
  HWND after = nullptr;
  while (found.size() < 64) {
    after = findWindowEx(nullptr, after, name, nullptr);
    if (!after) break;
    found.push_back(reinterpret_cast<uintptr_t>(after));
  }
  return found;
}

uintptr_t ShellWindow() {
  auto shellWindow = Fn<HWND(WINAPI*)()>(procs::GetShellWindow);
  return shellWindow ? reinterpret_cast<uintptr_t>(shellWindow()) : 0;
}

uintptr_t DesktopWindow() {
  auto desktopWindow = Fn<HWND(WINAPI*)()>(procs::GetDesktopWindow);
  return desktopWindow ? reinterpret_cast<uintptr_t>(desktopWindow()) : 0;
}

uint32_t WindowProcessID(uintptr_t window) {
  auto threadProcessId = Fn<DWORD(WINAPI*)(HWND, LPDWORD)>(procs::GetWindowThreadProcessId);
  DWORD pid = 0;
  if (threadProcessId) threadProcessId(reinterpret_cast<HWND>(window), &pid);
  return pid;
}

Error PostMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (Error e = Find(procs::PostMessageW)) return e;
  auto postMessage = Fn<BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM)>(procs::PostMessageW);
  SetLastError(0);
  if (postMessage(reinterpret_cast<HWND>(window), message, wParam, lParam)) return {};
  return Error::Last();
}

Error Run(const std::string& file, const std::string& args, const std::string& dir) {
  if (Error e = Find(procs::ShellExecuteExW)) return e;
  // The shell may hand the start to an extension, which needs COM on this
  // thread; a silent run has not initialised it yet (a second call only
  // counts up, and COM stays initialised for the rest of the run).
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto shellExecuteEx = Fn<BOOL(WINAPI*)(SHELLEXECUTEINFOW*)>(procs::ShellExecuteExW);
  Utf16 wfile(file), wargs(args), wdir(dir);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error box of the shell's own: the failure is this call's result. The
  // setup exits right after starting the program, so the start is handed
  // over before the call returns.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = wfile;
  info.lpParameters = args.empty() ? nullptr : wargs.c_str();
  info.lpDirectory = dir.empty() ? nullptr : wdir.c_str();
  info.nShow = SW_SHOWNORMAL;
  SetLastError(0);
  if (shellExecuteEx(&info)) return {};
  return Error::Last();  // code 0 gives the generic "invalid argument"
}

}  // namespace win
