#include "win/procs.h"

#include <windows.h>

#include "win/format.h"
#include "win/utf16.h"

namespace win {

namespace {
void WINAPI failFast(unsigned int code) { FailFastNow(code); }
}  // namespace

namespace procs {
Proc TaskDialogIndirect{L"comctl32.dll", "TaskDialogIndirect"};
Proc MessageBoxW{L"user32.dll", "MessageBoxW"};
Proc FindWindowW{L"user32.dll", "FindWindowW"};
Proc FindWindowExW{L"user32.dll", "FindWindowExW"};
Proc GetWindowThreadProcessId{L"user32.dll", "GetWindowThreadProcessId"};
Proc PostMessageW{L"user32.dll", "PostMessageW"};
Proc SendMessageW{L"user32.dll", "SendMessageW"};
Proc SetWindowsHookExW{L"user32.dll", "SetWindowsHookExW"};
Proc UnhookWindowsHookEx{L"user32.dll", "UnhookWindowsHookEx"};
Proc CallNextHookEx{L"user32.dll", "CallNextHookEx"};
Proc SetDlgItemTextW{L"user32.dll", "SetDlgItemTextW"};
Proc GetShellWindow{L"user32.dll", "GetShellWindow"};
Proc GetDesktopWindow{L"user32.dll", "GetDesktopWindow"};
Proc GetTokenInformation{L"advapi32.dll", "GetTokenInformation"};
Proc ShellExecuteExW{L"shell32.dll", "ShellExecuteExW"};
Proc GetModuleHandleExW{L"kernel32.dll", "GetModuleHandleExW"};
Proc CreateThread{L"kernel32.dll", "CreateThread"};
Proc GetFileInformationByHandleEx{L"kernel32.dll", "GetFileInformationByHandleEx"};
Proc LockFileEx{L"kernel32.dll", "LockFileEx"};
Proc CreateHardLinkW{L"kernel32.dll", "CreateHardLinkW"};
Proc CoCreateInstance{L"ole32.dll", "CoCreateInstance"};
Proc CreateMutexExW{L"kernel32.dll", "CreateMutexExW"};
Proc SetFileInformationByHandle{L"kernel32.dll", "SetFileInformationByHandle"};
Proc ReOpenFile{L"kernel32.dll", "ReOpenFile"};
Proc MoveFileExW{L"kernel32.dll", "MoveFileExW"};
Proc SHChangeNotify{L"shell32.dll", "SHChangeNotify"};
// An instruction, not an export: the entry starts resolved and is never
// looked up (a reset entry makes fatal() raise it directly).
Proc FailFast{L"kernel32.dll", "__fastfail", reinterpret_cast<void*>(&failFast)};
}  // namespace procs

Error Find(Proc& p) {
  if (p.addr) return {};
  std::string dll = fromUtf16(p.dll);
  HMODULE h = LoadLibraryExW(p.dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!h) return Errorf("Failed to load %s: %w", dll, Error::Last());
  FARPROC f = GetProcAddress(h, p.name);
  if (!f) return Errorf("Failed to find %s procedure in %s: %w", p.name, dll, Error::Last());
  p.addr = reinterpret_cast<void*>(f);
  return {};
}

void* Resolve(Proc& p) { return Find(p).ok() ? p.addr : nullptr; }

void Preset(Proc& p, void* addr) { p.addr = addr; }

}  // namespace win
