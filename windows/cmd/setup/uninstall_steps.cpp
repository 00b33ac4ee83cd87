/*
 * Carries out the machine changes of an uninstall, called one by one by the flow. The link folders
 * are looked up and the targets tested, then the program is renamed and the links are deleted;
 * these two steps enter themselves in the shared journal, so that a later failure can reverse
 * them. Once the registration is gone, the remaining functions clear the install folder, and they
 * log or ignore a failed removal, as the flow no longer turns back.
 */
#include "uninstall_steps.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "constants.h"
#include "fs.h"
#include "install_folder.h"
#include "known_folders.h"
#include "leftovers.h"
#include "log.h"
#include "path.h"
#include "registration.h"
#include "replace_file.h"
#include "win/shortcut.h"

namespace setup {

namespace {

// The links of the shortcut table in those folders.
std::vector<std::string> linkPaths(const std::vector<std::string>& folders) {
  std::vector<std::string> paths;
  for (const std::string& folder : folders) {
    for (const shortcutSpec& s : shortcuts) {
      // A real folder under a link's name is not a link of ours: left alone.
      const std::string path = joinPath(folder, std::string(s.Name));
      EntryKind kind;
      // An entry whose kind cannot be read stays in the list, so the later check or removal deals
      // with it; only a confirmed folder is skipped.
      if (!entryKind(path, kind) && kind == EntryKind::folder) continue;
      paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace

std::vector<std::string> linkFolders(linksLeft& left) {
  std::vector<std::string> folders;
  for (const GUID* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    const bool startMenu = id == &FOLDERID_Programs;
    std::string folder;
    win::Error err = knownFolderPath(*id, 0, folder);
    if (err) {
      std::string path;
      // Asked again without verification, Windows can name a folder that does not exist, and the
      // stat then tells whether it is there. Not found means no links to remove; any other
      // outcome, such as access denied or no path at all, marks the folder's links as left.
      const win::Error missing = knownFolderPath(*id, KF_FLAG_DONT_VERIFY, path) ? win::Error() : statPath(path);
      if (missing.code() == ERROR_FILE_NOT_FOUND || missing.code() == ERROR_PATH_NOT_FOUND) continue;
      if (startMenu) {
        logf("Start menu folder not found, its links stay: %v", err);
        left.startMenu = true;
      } else {
        logf("desktop folder not found, its links stay: %v", err);
        left.desktop = true;
      }
      continue;
    }
    folders.push_back(folder);
  }
  return distinctFolders(folders);
}

win::Error checkAllRemovable(const std::string& program, const std::vector<std::string>& linkFolders) {
  std::vector<std::string> first = linkPaths(linkFolders);
  if (!program.empty()) first.insert(first.begin(), program);
  for (const std::string& path : first) {
    if (win::Error err = retryWhileLocked([&] { return checkRemovable(path); }))
      return win::Errorf("не удалось удалить %s: %w", path, err);
  }
  return {};
}

win::Error ProgramAside::move(Journal& journal) {
  if (program.empty()) return {};
  const std::string aside = uniqueSideName(program);
  win::Error err = retryWhileLocked([&] { return moveFileNoReplace(program, aside); });
  if (err && !isNotExist(err)) return win::Errorf("не удалось удалить %s: %w", program, err);
  // For a missing program path stays empty, and undo then has nothing to move.
  if (!err) path = aside;
  journal.push(*this);
  return {};
}

void ProgramAside::undo() {
  if (path.empty()) return;
  // The move does not replace a file that has meanwhile taken the name; the program then stays
  // under its side name and the log says so.
  if (win::Error back = moveFileNoReplace(path, program)) logf("program not restored %s: %v", program, back);
}

win::Error RemovedLinks::remove(const std::vector<std::string>& linkFolders, Journal& journal) {
  for (const std::string& path : linkPaths(linkFolders)) {
    LinkBackup backup;
    backup.take(path);
    win::Error err = retryWhileLocked([&] { return removePath(path); });
    if (err && isNotExist(err)) continue;
    if (err) {
      failed_ = std::move(backup);
      // The journal has no entry for this step yet, so the links removed so far are put back here;
      // the caller's undo covers only the earlier steps.
      putBack();
      return win::Errorf("не удалось удалить %s: %w", path, err);
    }
    removed_.push_back(std::move(backup));
  }
  // The shell shows them gone at once: told of each folder once (the
  // folder names itself, where a missing link's path has to be made into
  // an item list for each, milliseconds apiece under Wine).
  std::vector<std::string> folders;
  // Three links removed from two folders give two notices.
  for (const LinkBackup& gone : removed_) {
    const std::string folder = dirName(gone.path);
    if (!hasName(folders, folder)) folders.push_back(folder);
  }
  for (const std::string& folder : folders) win::NotifyShell(SHCNE_UPDATEDIR, folder);
  journal.push(*this);
  return {};
}

void RemovedLinks::undo() { putBack(); }

void RemovedLinks::putBack() {
  for (auto it = removed_.rbegin(); it != removed_.rend(); ++it) it->restore(true);
}

win::Error unregister() {
  const RegistrationBackup registered = saveRegistration();
  if (win::Error err = unregisterProduct(registered)) return err;
  // Only logged: an error returned here would make the caller restore the program and the links
  // after their registration is gone.
  if (win::Error err = flushRegistration()) logf("registry not flushed: %v", err);
  return {};
}

void removeEarlierLeftovers(const std::string& dir, const std::string& own, const std::string& proof) {
  if (dir.empty()) return;
  for (const std::string& name : folderLeftovers(dir)) {
    const std::string path = joinPath(dir, name);
    if (path == own || path == proof) continue;
    win::Error err = retryWhileLocked([&] { return removePath(path); });
    if (err && !isNotExist(err)) logf("not removed %s: %v", path, err);
  }
}

SelfDeletion leaveInstallFolder(const std::string& dir, const std::string& own, const std::string& proof) {
  SelfDeletion pending;
  if (dir.empty()) return pending;
  const std::string uninstaller = uninstallerPath(dir);
  if (!own.empty()) {
    // An uninstaller that an update put in place meanwhile goes now; the
    // running one after exit.
    if (own != uninstaller) (void)removePath(uninstaller);
    // The set-aside program goes once the uninstaller has left the folder.
    return prepareSelfDeletion(own, dir, proof);
  }
  (void)removePath(uninstaller);
  // The result of the removal above is dropped, so the disk is asked instead: proof goes only when
  // the uninstaller is confirmed missing, and a failed lookup keeps it.
  EntryKind left;
  if (!proof.empty() && !entryKind(uninstaller, left) && left == EntryKind::missing) (void)removePath(proof);
  (void)removeInstallFolder(dir);
  return pending;
}

}  // namespace setup
