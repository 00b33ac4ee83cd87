/*
 * Keeps a table of Windows procedures that are looked up by name at run time instead of being
 * imported. An entry names a DLL and an export; the first successful Find stores the address in
 * it, and later calls return at once. Resolve wraps Find for callers that need only an address or
 * null, and Preset sets the address directly.
 */
#include "win/procs.h"

#include <windows.h>

#include "win/format.h"
#include "win/utf16.h"

namespace win {

namespace {
// A real function with the WINAPI convention, so that the table can hold its address like that of
// an export.
void WINAPI failFast(unsigned int code) { FailFastNow(code); }
}  // namespace

namespace procs {
// The entries lie together in one section, each on its own 8 bytes, rather
// than one section each, which would start every entry on 16.
#define ROLVA_PROC [[gnu::section(".data$procs")]] alignas(8) Proc
ROLVA_PROC TaskDialogIndirect{L"comctl32.dll", "TaskDialogIndirect"};
ROLVA_PROC MessageBoxW{L"user32.dll", "MessageBoxW"};
ROLVA_PROC FindWindowW{L"user32.dll", "FindWindowW"};
ROLVA_PROC FindWindowExW{L"user32.dll", "FindWindowExW"};
ROLVA_PROC GetWindowThreadProcessId{L"user32.dll", "GetWindowThreadProcessId"};
ROLVA_PROC PostMessageW{L"user32.dll", "PostMessageW"};
ROLVA_PROC SendMessageW{L"user32.dll", "SendMessageW"};
ROLVA_PROC SetWindowsHookExW{L"user32.dll", "SetWindowsHookExW"};
ROLVA_PROC UnhookWindowsHookEx{L"user32.dll", "UnhookWindowsHookEx"};
ROLVA_PROC CallNextHookEx{L"user32.dll", "CallNextHookEx"};
ROLVA_PROC SetDlgItemTextW{L"user32.dll", "SetDlgItemTextW"};
ROLVA_PROC GetShellWindow{L"user32.dll", "GetShellWindow"};
ROLVA_PROC GetDesktopWindow{L"user32.dll", "GetDesktopWindow"};
ROLVA_PROC GetTokenInformation{L"advapi32.dll", "GetTokenInformation"};
ROLVA_PROC GetSecurityInfo{L"advapi32.dll", "GetSecurityInfo"};
ROLVA_PROC ShellExecuteExW{L"shell32.dll", "ShellExecuteExW"};
ROLVA_PROC GetModuleHandleExW{L"kernel32.dll", "GetModuleHandleExW"};
ROLVA_PROC CreateThread{L"kernel32.dll", "CreateThread"};
ROLVA_PROC GetFileInformationByHandleEx{L"kernel32.dll", "GetFileInformationByHandleEx"};
ROLVA_PROC LockFileEx{L"kernel32.dll", "LockFileEx"};
ROLVA_PROC CreateHardLinkW{L"kernel32.dll", "CreateHardLinkW"};
ROLVA_PROC CoCreateInstance{L"ole32.dll", "CoCreateInstance"};
ROLVA_PROC CreateMutexExW{L"kernel32.dll", "CreateMutexExW"};
ROLVA_PROC SetFileInformationByHandle{L"kernel32.dll", "SetFileInformationByHandle"};
ROLVA_PROC ReOpenFile{L"kernel32.dll", "ReOpenFile"};
ROLVA_PROC MoveFileExW{L"kernel32.dll", "MoveFileExW"};
ROLVA_PROC FlushFileBuffers{L"kernel32.dll", "FlushFileBuffers"};
ROLVA_PROC SHChangeNotify{L"shell32.dll", "SHChangeNotify"};
ROLVA_PROC SHSimpleIDListFromPath{L"shell32.dll", "SHSimpleIDListFromPath"};
ROLVA_PROC SHGetKnownFolderPath{L"shell32.dll", "SHGetKnownFolderPath"};
// The Nt calls return an NTSTATUS instead of setting the last error; RtlNtStatusToDosError turns
// one into a Windows error code.
ROLVA_PROC NtDeleteKey{L"ntdll.dll", "NtDeleteKey"};
ROLVA_PROC RtlNtStatusToDosError{L"ntdll.dll", "RtlNtStatusToDosError"};
ROLVA_PROC NtQueryInformationFile{L"ntdll.dll", "NtQueryInformationFile"};
// An instruction, not an export: the entry starts resolved and is never
// looked up (a reset entry makes fatal() raise it directly).
ROLVA_PROC FailFast{L"kernel32.dll", "__fastfail", reinterpret_cast<void*>(&failFast)};
#undef ROLVA_PROC
}  // namespace procs

Error Find(Proc& p) {
  // Only success is remembered: after a failure addr stays null and the next call tries again.
  if (p.addr) return {};
  // Converted before the load, so that nothing done here comes between a failing call and the
  // reading of its error code.
  std::string dll = fromUtf16(p.dll);
  // Searches System32 alone, so a DLL of the same name beside the program is not picked up. The
  // module is never freed, since the stored address must stay valid.
  HMODULE h = LoadLibraryExW(p.dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!h) return Errorf("Failed to load %s: %w", dll, Error::Last());
  FARPROC f = GetProcAddress(h, p.name);
  if (!f) return Errorf("Failed to find %s procedure in %s: %w", p.name, dll, Error::Last());
  p.addr = reinterpret_cast<void*>(f);
  return {};
}

// The reason for a failure is dropped here, so callers must test for null before they call.
void* Resolve(Proc& p) { return Find(p).ok() ? p.addr : nullptr; }

// Replaces whatever was there; null sends the next Find back to the lookup.
void Preset(Proc& p, void* addr) { p.addr = addr; }

}  // namespace win
