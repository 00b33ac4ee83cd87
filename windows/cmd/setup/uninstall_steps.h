// The steps of the uninstall flow that change the machine, each with its
// undo (see flow_steps.h).
#pragma once
#include <string>
#include <vector>

#include "flow_steps.h"
#include "link_backup.h"
#include "self_delete.h"
#include "uninstall_dialogs.h"
#include "win/error.h"

namespace setup {

// The folders the links are removed from: the Start menu's and the
// desktop, each once (a redirection may make them one folder). A folder
// that cannot be looked up is logged and named in `left`, for the last
// dialog; one that does not exist holds no links.
std::vector<std::string> linkFolders(linksLeft& left);

// The program (empty: no install folder) and the links in those folders
// can each be removed: what another program holds without delete sharing
// stops the uninstall before anything is gone, and before the running
// Rolva is closed (its running file can be renamed, so the check needs no
// closing). Changes nothing.
[[nodiscard]] win::Error checkAllRemovable(const std::string& program, const std::vector<std::string>& linkFolders);

// The program set aside under a name of this run in its folder (a program
// that is not there is no error). Undo: moved back to its name.
struct ProgramAside {
  std::string program;
  std::string path;  // where it stands now; empty: it was not there
  [[nodiscard]] win::Error move(Journal& journal);
  void undo();
};

// The links of the shortcut table removed from those folders, each kept
// in memory (or under a second name) as it goes; the shell is told of each
// folder that lost links once they are all gone. A link that cannot go
// puts back those removed before it. Undo: each put
// back, the last removed first. What was kept of them goes when the flow
// ends.
class RemovedLinks {
 public:
  [[nodiscard]] win::Error remove(const std::vector<std::string>& linkFolders, Journal& journal);
  void undo();

 private:
  void putBack();
  std::vector<LinkBackup> removed_;
  LinkBackup failed_;  // the link that could not go, kept with the others
};

// Removes the App Paths entry and the uninstall entry; a failure puts back
// what went of them (unregisterProduct). Barrier: the registry is flushed
// after the removal, before the uninstaller goes, so that a power cut never
// brings back an entry whose uninstaller is gone. Not undone: from here on
// the uninstall only goes forward.
[[nodiscard]] win::Error unregister();

// The leftovers of earlier runs in the install folder, now that the
// registration is gone: a file that cannot go now is logged, and a later
// run's sweep removes it. `own` (the running uninstaller, moved aside by an
// update) and `proof` (the program set aside by this run, or by the
// interrupted run this one finishes) stay: the latter until no uninstaller
// is left in the folder, as it proves the folder ours and that uninstaller
// can finish what this run began.
void removeEarlierLeftovers(const std::string& dir, const std::string& own, const std::string& proof);

// The uninstaller and the install folder: the running uninstaller (`own`)
// leaves the folder now and the folder goes, its file deleted after exit
// (the pending deletion is returned, to start once nothing else keeps the
// run); any other uninstaller goes at once, with the set-aside program
// (`proof`) once no uninstaller stands, and the folder while empty.
SelfDeletion leaveInstallFolder(const std::string& dir, const std::string& own, const std::string& proof);

}  // namespace setup
