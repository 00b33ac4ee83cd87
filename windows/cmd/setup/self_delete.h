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
// cmd.exe would expand "%NAME%", "!NAME!" and "%i" inside it: the
// interpreter gets them only through its environment, read by delayed
// expansion after the command has been parsed. Where it can, the running
// file is moved into the temporary folder under a name unique to this run,
// and the folder (now empty) is removed right here; the interpreter is
// started before that move, so that a run that ends anywhere after it (a
// kill) still leaves nothing: it deletes the moved-out file and removes the
// folder if it is still there and empty. Where that move is impossible
// (another volume, or no temporary folder that exists and is fully
// qualified) the file is first renamed in its folder to a side name unique
// to this run ("uninstall.exe.old-<nanoseconds>"), the only name the
// interpreter deletes, so that a later run's "uninstall.exe" is never
// touched. The folder goes only when empty, and never when it is the
// profile or a known folder (mayRemoveInstallFolder). Should the
// interpreter not start, the file stays under its unique name, which the
// next run's sweep removes. (Both steps below at once: the flows take them
// one at a time, so these are kept in the header, out of the setup's image.)
inline void deleteAfterExit(const std::string& uninstaller, const std::string& folder);

// The same in two steps, so that the run lock can go between them: the
// first moves the running file out of the way and removes the folder it
// emptied (into the temporary folder, with its interpreter already started,
// given minutes); the second starts the interpreter of a file renamed in
// place, once nothing else keeps the run (after the last dialog), so that
// its passes begin only then. Nothing is left to start when the interpreter
// already runs or the first step could not move the file (it says so in
// the log).
struct SelfDeletion {
  std::string program, commandLine, workDir, staysIn;
  std::wstring environment;
};
// `aside`, when given, is the program an uninstall set aside in `folder`
// (a name unique to that run): it goes with the uninstaller, once the
// uninstaller has left the folder (and by the interpreter should this run
// end before it could remove it), never while the uninstaller still stands
// there.
SelfDeletion prepareSelfDeletion(const std::string& uninstaller, const std::string& folder,
                                 const std::string& aside = {});
// False when there was nothing to start or it did not start (logged).
bool startSelfDeletion(const SelfDeletion& pending);

// The pieces, for tests.
SelfDeletion prepareSelfDeletion(const std::string& uninstaller, const std::string& folder,
                                 const std::string& interpreter, const std::string& ping,
                                 const std::string& aside = {});

inline void deleteAfterExit(const std::string& uninstaller, const std::string& folder) {
  startSelfDeletion(prepareSelfDeletion(uninstaller, folder));
}

// The same with the interpreter and ping given by their full paths.
inline void deleteAfterExit(const std::string& uninstaller, const std::string& folder, const std::string& interpreter,
                            const std::string& ping) {
  startSelfDeletion(prepareSelfDeletion(uninstaller, folder, interpreter, ping));
}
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
// The command line that deletes %ROLVA_UNINSTALLER% and then (withFolder)
// removes %ROLVA_FOLDER% when it is empty, both taken from the environment,
// trying once a second for `passes` seconds.
std::string inPlaceCommand(const std::string& interpreter, const std::string& ping, bool withFolder, int passes);
// The same, deleting %ROLVA_ASIDE% too once %ROLVA_UNINSTALLER% was there
// and is gone.
std::string inPlaceCommandWithAside(const std::string& interpreter, const std::string& ping, bool withFolder,
                                    int passes);
// The name a moved-out uninstaller takes in the temporary folder,
// "rolva-uninstall-<process id>-<tick count>.tmp", unique to its run; and
// whether a name is one of them, with the process id it holds.
std::string movedOutName(unsigned long pid, uint64_t tick);
bool isMovedOutName(const std::string& name, unsigned long& pid);
inline constexpr const char* uninstallerVar = "ROLVA_UNINSTALLER";
inline constexpr const char* folderVar = "ROLVA_FOLDER";
inline constexpr const char* asideVar = "ROLVA_ASIDE";
// A copy of this process's environment block with `vars` set (replacing
// variables of the same name, any letter case), sorted by name as Windows
// expects, ending in two NULs: for CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace setup
