// Removing the uninstaller and its folder after the process has exited.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace setup {

// Starts a hidden command interpreter that deletes `uninstaller` once this
// process has exited, then removes `folder` if it is empty. Does not wait.
//
// Neither path is ever written into the interpreter's command text, where
// cmd.exe would expand "%NAME%", "!NAME!" and "%i" inside it: the running
// file is first moved into the temporary folder under a name of plain
// letters and digits, and the folder (now empty) is removed right here. Only
// when that move is impossible (another volume, or no temporary folder that
// exists and is fully qualified) does the interpreter get the
// two paths, and then only through its environment, read by delayed
// expansion after the command has been parsed; the file is then first
// renamed in its folder to a side name unique to this run
// ("uninstall.exe.old-<nanoseconds>"), the only name the interpreter
// deletes, so that a later run's "uninstall.exe" is never touched. The
// folder goes only when empty, and never when it is the profile or a known
// folder (mayRemoveInstallFolder). Should the interpreter not start, the
// file stays under its unique name, which the next run's sweep removes.
void deleteAfterExit(const std::string& uninstaller, const std::string& folder);

// The pieces, for tests.

// The same with the interpreter and ping given by their full paths.
void deleteAfterExit(const std::string& uninstaller, const std::string& folder, const std::string& interpreter,
                     const std::string& ping);
// The temporary folder (tempDir: fully qualified and existing) when it is a
// real folder, not a link; empty otherwise (the file is then deleted in
// place).
std::string usableTempDir();
// The system folder (GetSystemDirectoryW), the in-place interpreter's
// working folder when there is no temporary folder.
std::string systemFolder();
// cmd.exe and ping.exe in the system folder (GetSystemDirectoryW).
std::string interpreterPath();
std::string pingPath();
// The command line that deletes the file `name` in the interpreter's working
// directory (the temporary folder); name holds only [A-Za-z0-9.-].
std::string movedOutCommand(const std::string& interpreter, const std::string& ping, const std::string& name);
// The command line that deletes %ROLVA_UNINSTALLER% and then (withFolder)
// removes %ROLVA_FOLDER% when it is empty, both taken from the environment.
std::string inPlaceCommand(const std::string& interpreter, const std::string& ping, bool withFolder = true);
// The name a moved-out uninstaller takes in the temporary folder,
// "rolva-uninstall-<process id>-<tick count>.tmp", unique to its run; and
// whether a name is one of them, with the process id it holds.
std::string movedOutName(unsigned long pid, uint64_t tick);
bool isMovedOutName(const std::string& name, unsigned long& pid);
inline constexpr const char* uninstallerVar = "ROLVA_UNINSTALLER";
inline constexpr const char* folderVar = "ROLVA_FOLDER";
// A copy of this process's environment block with `vars` set (replacing
// variables of the same name, any letter case), sorted by name as Windows
// expects, ending in two NULs: for CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace setup
