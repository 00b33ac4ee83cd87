// Removing the uninstaller and its folder after the process has exited.
#pragma once
#include <cstdint>
#include <string>

#include "fs.h"

namespace setup {

// The running uninstaller cannot delete its own file; a hidden command
// interpreter does it once this process has ended. No path text ever
// reaches that interpreter, where cmd.exe would expand "%NAME%" and
// "!NAME!" inside it: it is started in the folder that holds the file, and
// its command names only the file's name of this run, made of fixed ASCII
// and digits ("rolva-uninstall-<process id>-<tick count>.tmp").
//
// So the file first leaves the install folder under that name, for the
// first folder that takes it: the temporary folder (same volume), else the
// install folder's parent (the same volume by definition), else the install
// folder itself. The install folder, emptied, is removed right here
// (removeInstallFolder: only while empty, never a folder of the system or
// the user's own). Before the move, a record in the temporary folder
// ("rolva-uninstall-<process id>-<tick count>.txt") names the install
// folder and the identities of folder and file: a run that ends anywhere
// from there on (killed, logged off) leaves only what the next run's sweep
// finds, by that record or by the name in the temporary folder, and
// removes. The interpreter blocks, without polling, on a pipe that only
// this process writes to, until this process has ended however it ended;
// then it makes at most `selfDeletePasses` attempts about a second apart.
// It is started once nothing else keeps the run (after the last dialog),
// and the record goes once it runs; only where no record could be written
// and the file is not in the temporary folder does it start at once,
// blocked all the same.
inline constexpr int selfDeletePasses = 30;

struct SelfDeletion {
  std::string program, commandLine;
  std::string workDir;  // the folder that holds the file: the interpreter's only folder
  std::string staysIn;  // where the file stays should the interpreter not start (for the log)
  std::string record;   // the record to remove once the interpreter runs; empty: none
  bool keepRecord = false;  // the file stays in the install folder: the record leads a later run to it
  bool startNow = false;
  bool started = false;
};
// Moves the running uninstaller out of its folder and removes the folder.
// Nothing to start (program empty) when the file could not be moved (the
// log says so, and the file stays where it was). `aside`, when given, is
// the program an uninstall set aside in `folder` under a name unique to
// its run: it proves the folder ours while the uninstaller stands there, so
// it goes only once the uninstaller has left (and with it stays when the
// uninstaller cannot leave).
SelfDeletion prepareSelfDeletion(const std::string& uninstaller, const std::string& folder,
                                 const std::string& aside = {});
SelfDeletion prepareSelfDeletion(const std::string& uninstaller, const std::string& folder,
                                 const std::string& interpreter, const std::string& ping,
                                 const std::string& aside = {});
// Starts the interpreter, unless already started or nothing is to start;
// does not wait for it. False when it did not start (logged: the file
// stays for the next run's sweep, and so does the record).
bool startSelfDeletion(SelfDeletion& pending);

// Both steps at once.
inline void deleteAfterExit(const std::string& uninstaller, const std::string& folder) {
  SelfDeletion pending = prepareSelfDeletion(uninstaller, folder);
  startSelfDeletion(pending);
}
inline void deleteAfterExit(const std::string& uninstaller, const std::string& folder, const std::string& interpreter,
                            const std::string& ping) {
  SelfDeletion pending = prepareSelfDeletion(uninstaller, folder, interpreter, ping);
  startSelfDeletion(pending);
}

// The interpreters started by this process go on as they would once it has
// ended: the ends of their pipes that it holds are closed. For tests.
void releaseSelfDeletions();

// The temporary folder (tempDir: fully qualified and existing) when it is a
// real folder, not a link; empty otherwise.
std::string usableTempDir();
// cmd.exe and ping.exe in the system folder (GetSystemDirectoryW).
std::string interpreterPath();
std::string pingPath();
// The command line: wait for the end of standard input, then delete `name`
// (in the working folder) until it is gone, at most `passes` times about a
// second apart. Empty when a program path holds anything but letters,
// digits, blanks and "\:._-" (cmd.exe must not read it as syntax).
std::string deletionCommand(const std::string& interpreter, const std::string& ping, const std::string& name,
                            int passes);

// The names of one run's self-deletion: the moved-out file and the record.
std::string movedOutName(unsigned long pid, uint64_t tick);
std::string recordName(unsigned long pid, uint64_t tick);
// Whether a name is one of them, with the process id and tick it holds.
bool isMovedOutName(const std::string& name, unsigned long& pid, uint64_t* tick = nullptr);
bool isRecordName(const std::string& name, unsigned long& pid, uint64_t* tick = nullptr);

// What a record says: the install folder and the identities of the folder
// and of the moved file.
struct SelfDeletionRecord {
  std::string folder;
  FileIdentity folderId, fileId;
};
[[nodiscard]] win::Error writeSelfDeletionRecord(const std::string& path, const SelfDeletionRecord& r);
// False when the file cannot be read or is not a record.
bool readSelfDeletionRecord(const std::string& path, SelfDeletionRecord& r);

}  // namespace setup
