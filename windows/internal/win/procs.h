// The procedure table: the shell layer's Windows procedures, resolved by name
// on first use and kept for the rest of the run. Tests may preset an entry with a fake procedure, so that
// the real wrapper code runs against it without a window.
#pragma once
#include "win/error.h"

namespace win {

struct Proc {
  const wchar_t* dll;  // library file name
  const char* name;    // exported procedure name
  void* addr = nullptr;
};

// Resolves p, loading its library from the system folder only (the
// manifest's side-by-side dependency still redirects comctl32 to version 6:
// redirection comes before any search). On failure returns
// "Failed to load <dll>: <message>" or
// "Failed to find <name> procedure in <dll>: <message>", and tries again on
// the next call.
[[nodiscard]] Error Find(Proc& p);

// Presets p with addr (a fake procedure in tests); nullptr resets it, so the
// next call resolves the real one again.
void Preset(Proc& p, void* addr);

// The resolved address, or nullptr when unresolvable (Find without its error).
void* Resolve(Proc& p);

// The resolved address as a function pointer, or nullptr when unresolvable.
template <class F>
F Fn(Proc& p) {
  return reinterpret_cast<F>(p.addr ? p.addr : Resolve(p));
}

// Windows' fail-fast, as the __fastfail intrinsic raises it (int 0x29 with
// the code in ecx): the process ends at once and Windows Error Reporting
// takes it; no handler of the process runs and nothing is shown.
[[noreturn]] inline void FailFastNow(unsigned int code) {
  asm volatile("int $0x29" ::"c"(code) : "memory");
  __builtin_unreachable();
}

namespace procs {
extern Proc TaskDialogIndirect;        // comctl32.dll (version 6 through the manifest)
extern Proc MessageBoxW;               // user32.dll
extern Proc FindWindowW;               // user32.dll
extern Proc FindWindowExW;             // user32.dll
extern Proc GetWindowThreadProcessId;  // user32.dll
extern Proc PostMessageW;              // user32.dll
extern Proc SendMessageW;              // user32.dll
extern Proc SetWindowsHookExW;         // user32.dll
extern Proc UnhookWindowsHookEx;       // user32.dll
extern Proc CallNextHookEx;            // user32.dll
extern Proc SetDlgItemTextW;           // user32.dll
extern Proc GetShellWindow;            // user32.dll
extern Proc GetDesktopWindow;          // user32.dll
extern Proc GetTokenInformation;       // advapi32.dll
extern Proc GetSecurityInfo;           // advapi32.dll
extern Proc ShellExecuteExW;           // shell32.dll
extern Proc GetModuleHandleExW;        // kernel32.dll
extern Proc CreateThread;              // kernel32.dll
extern Proc GetFileInformationByHandleEx;  // kernel32.dll
extern Proc LockFileEx;                // kernel32.dll (the setup log takes turns through it)
extern Proc CreateHardLinkW;           // kernel32.dll (refused where the file system has no hard links)
extern Proc CoCreateInstance;          // ole32.dll
extern Proc CreateMutexExW;            // kernel32.dll
extern Proc SetFileInformationByHandle;  // kernel32.dll
extern Proc ReOpenFile;                // kernel32.dll
extern Proc MoveFileExW;               // kernel32.dll
extern Proc FlushFileBuffers;          // kernel32.dll
extern Proc SHChangeNotify;            // shell32.dll
extern Proc SHSimpleIDListFromPath;    // shell32.dll
extern Proc SHGetKnownFolderPath;      // shell32.dll
extern Proc NtDeleteKey;               // ntdll.dll (a registry key removed as itself, a link as a link)
extern Proc RtlNtStatusToDosError;     // ntdll.dll
extern Proc NtQueryInformationFile;    // ntdll.dll (a file's index without its volume's serial number)
extern Proc FailFast;  // void WINAPI (unsigned int code): no library's; starts as FailFastNow
}  // namespace procs

}  // namespace win
