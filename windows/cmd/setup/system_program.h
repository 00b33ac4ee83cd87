// Starting the programs of Windows itself: by full path from the system
// folders, never found through the environment or a current folder.
#pragma once
#include <string>

#include "win/error.h"

namespace setup {

// name in the system folder (GetSystemDirectoryW: cmd.exe, ping.exe) or in
// the Windows folder (GetWindowsDirectoryW: explorer.exe); empty when
// Windows cannot tell the folder. Never from SystemRoot or PATH.
std::string systemProgram(const std::string& name);
std::string windowsProgram(const std::string& name);

// Starts program (a fully qualified path, or the start is refused) hidden,
// detached from this process: no console, standard handles on the null
// device (the one handle it inherits), dir as its working directory, the
// command line verbatim. `env` is a ready block (CREATE_UNICODE_ENVIRONMENT),
// or empty for this process's own. `input`, when given, is an inheritable
// HANDLE that becomes the program's standard input instead (and is
// inherited besides the null device). Does not wait.
[[nodiscard]] win::Error startHidden(const std::string& program, const std::string& cmdline,
                                     const std::string& dir, const std::wstring& env, void* input = nullptr);

}  // namespace setup
