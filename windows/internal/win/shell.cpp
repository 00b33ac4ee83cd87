#include <windows.h>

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

uint32_t WindowProcessID(uintptr_t window) {
  auto threadProcessId = Fn<DWORD(WINAPI*)(HWND, LPDWORD)>(procs::GetWindowThreadProcessId);
  DWORD pid = 0;
  if (threadProcessId) threadProcessId(reinterpret_cast<HWND>(window), &pid);
  return pid;
}

void PostMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto postMessage = Fn<BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM)>(procs::PostMessageW);
  if (postMessage) postMessage(reinterpret_cast<HWND>(window), message, wParam, lParam);
}

Error Run(const std::string& file, const std::string& args, const std::string& dir) {
  if (Error e = Find(procs::ShellExecuteW)) return e;
  auto shellExecute = Fn<HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT)>(procs::ShellExecuteW);
  Utf16 wfile(file), wargs(args), wdir(dir);
  SetLastError(0);
  HINSTANCE r = shellExecute(nullptr, L"open", wfile, args.empty() ? nullptr : wargs.c_str(),
                             dir.empty() ? nullptr : wdir.c_str(), SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(r) > 32) return {};
  return Error::Last();  // code 0 gives the generic "invalid argument"
}

}  // namespace win
