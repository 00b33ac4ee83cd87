#include "uninstall.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "close_app.h"
#include "constants.h"
#include "fs.h"
#include "install_folder.h"
#include "known_folders.h"
#include "leftovers.h"
#include "link_backup.h"
#include "log.h"
#include "options.h"
#include "path.h"
#include "registration.h"
#include "replace_file.h"
#include "run_guard.h"
#include "self_delete.h"
#include "uninstall_dialogs.h"
#include "win/shortcut.h"
#include "win/utf16.h"

namespace setup {

namespace {

// The folders the links are removed from: the Start menu's and the
// desktop, each once (a redirection may make them one folder). A folder
// that cannot be looked up is logged and named in `left`, for the last
// dialog; one that does not exist holds no links.
std::vector<std::string> linkFolders(linksLeft& left) {
  std::vector<std::string> folders;
  for (const GUID* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    const bool startMenu = id == &FOLDERID_Programs;
    std::string folder;
    win::Error err = knownFolderPath(*id, 0, folder);
    if (err) {
      std::string path;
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

// The links of the shortcut table in those folders.
std::vector<std::string> linkPaths(const std::vector<std::string>& folders) {
  std::vector<std::string> paths;
  for (const std::string& folder : folders) {
    for (const shortcutSpec& s : shortcuts) {
      // A real folder under a link's name is not a link of ours: left alone.
      const std::string path = joinPath(folder, std::string(s.Name));
      EntryKind kind;
      if (!entryKind(path, kind) && kind == EntryKind::folder) continue;
      paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace

void removeAllRetry(const std::string& path) {
  for (int i = 0; i < 10; ++i) {
    win::Error err = removeAll(path);
    if (!err) return;
    if (i == 9) {
      logf("folder not removed %s: %v", path, err);
      return;
    }
    Sleep(300);
  }
}

namespace {

// Removes a data folder. One that is the install folder, or holds it, keeps
// the folders on the way to it and, in it, the running uninstaller (own):
// the last step of the uninstall removes those, the folder once it is
// empty. Everything else in it goes, as the user asked.
void removeDataFolder(const std::string& data, const std::string& dir, const std::string& own) {
  std::vector<std::string> way;  // below data, down to the install folder
  bool holds = false;
  const FileIdentity id = dir.empty() ? FileIdentity() : fileIdentity(data);
  for (std::string p = dir; id.known && !holds;) {
    holds = fileIdentity(p) == id;
    if (holds) break;
    way.insert(way.begin(), p);
    const std::string parent = dirName(p);
    if (parent == p || parent == "." || parent.empty()) break;
    p = parent;
  }
  if (!holds) {
    removeAllRetry(data);
    return;
  }
  logf("data folder %s holds the install folder: the folders on the way to it stay", data);
  std::string folder = data;
  for (size_t level = 0;; ++level) {
    std::vector<std::string> names;
    if (listDir(folder, names)) return;
    std::string next;
    for (const std::string& name : names) {
      const std::string path = joinPath(folder, name);
      if (level < way.size() && sameFile(path, way[level])) {
        next = path;
        continue;
      }
      if (level == way.size() && !own.empty() && sameFile(path, own)) continue;
      removeAllRetry(path);
    }
    if (level == way.size() || next.empty()) return;
    folder = next;
  }
}

// What the uninstall acts on.
struct Installation {
  bool found = false;         // registered, or an uninstaller in an install folder
  std::string dir;            // the install folder; empty: no folder is touched
  bool registration = false;  // the registration and the links are this installation's (or no one's)
  // Registered, but nothing of the product stands on this computer (a
  // roaming profile): only the links and the entry are the run's.
  bool elsewhere = false;
  // The program that an interrupted uninstall set aside in dir, under a name
  // only a run of ours gives: what proves an unregistered folder ours.
  std::string proof;
};

const char* const notInstalled = "Rolva не установлен для этого пользователя";

// The folder of an uninstaller that runs as "uninstall.exe" (any letter
// case) from an install folder: the program stands beside it, or an
// uninstall of ours was interrupted there once the registration had gone.
// That run set the program aside under a name of its own
// (isUniqueSideName) and keeps it until the uninstaller has left the folder,
// so the uninstaller counts only beside that file, with nothing but the
// leftovers of our runs around it; `proof` gets its path. Files that merely
// carry our names (a user's "Rolva.exe.old", "Rolva.exe.old-5") prove
// nothing: a copy of the uninstaller beside them, or alone, is no
// installation. Empty otherwise.
std::string ownInstallFolder(const std::string& exePath, std::string& proof) {
  proof.clear();
  if (exePath.empty() || !equalFold(baseName(exePath), std::string(uninstallerName))) return {};
  const std::string own = dirName(exePath);
  EntryKind kind;
  if (!whyNotInstallFolder(own).empty() || entryKind(own, kind) || kind != EntryKind::folder) return {};
  if (!statPath(joinPath(own, std::string(exeName)))) return own;
  std::vector<std::string> names;
  if (listDir(own, names)) return {};
  const std::vector<std::string> leftovers = folderLeftovers(own);
  bool self = false;
  std::string found;
  for (const std::string& n : names) {
    if (equalFold(n, std::string(uninstallerName))) {
      self = true;
    } else if (std::find(leftovers.begin(), leftovers.end(), n) == leftovers.end()) {
      return {};
    } else if (found.empty() && isUniqueSideName(n, std::string(exeName))) {
      const std::string path = joinPath(own, n);
      if (!entryKind(path, kind) && kind == EntryKind::file) found = path;
    }
  }
  if (!self || found.empty()) return {};
  proof = found;
  return own;
}

// Whether the program or the uninstaller stands in dir.
bool holdsProduct(const std::string& dir) {
  return !dir.empty() && (!statPath(joinPath(dir, std::string(exeName))) ||
                          !statPath(joinPath(dir, std::string(uninstallerName))));
}

// The installation an uninstaller in an install folder belongs to is that
// folder, wherever the registration points (the user may have moved the
// folder). The registration and the links go with it unless the
// registration names another folder where the program stands: that
// installation keeps them. Any
// other run acts on the registration: its folder when it can serve as one
// (else no file is touched), the entry and the links in any case, also when
// the entry names no folder at all. Where that folder holds neither the
// program nor the uninstaller and the run is not from it, Rolva is not
// installed on this computer: the registration and the links roam with the
// profile from the computer it is installed on (or the folder was removed
// by hand), and they are all the run may remove.
Installation findInstallation(const std::string& exePath, bool quiet) {
  Installation found;
  bool named = false;
  const std::string registeredDir = usableInstalledDir(named, quiet);
  const bool registered = isRegistered();
  const std::string own = ownInstallFolder(exePath, found.proof);
  if (!own.empty()) {
    found.found = true;
    found.dir = own;
    found.registration = !registered || registeredDir.empty() || sameFile(registeredDir, own) ||
                         statPath(joinPath(registeredDir, std::string(exeName)));
    if (registered && !found.registration && !quiet)
      logf("registration kept: it names another installation, %s", registeredDir);
    return found;
  }
  found.found = registered;
  found.registration = registered;
  found.dir = registeredDir;
  const bool runsFromIt = !registeredDir.empty() && !exePath.empty() &&
                          (equalFold(dirName(exePath), registeredDir) || sameFile(dirName(exePath), registeredDir));
  if (registered && !runsFromIt && !holdsProduct(registeredDir)) {
    found.elsewhere = true;
    found.dir.clear();
    if (quiet) return found;
    if (registeredDir.empty()) {
      logLine("not installed on this computer: the entry names no install folder here; only the links and the entry "
              "are removed");
    } else {
      logf("not installed on this computer: neither Rolva.exe nor uninstall.exe in %s; only the links and the entry "
           "are removed",
           registeredDir);
    }
  }
  return found;
}

// Where the running uninstaller's own file stands now in dir, found by its
// identity (taken when the run started): at its own path, or at a side name
// that an update moved it to meanwhile. Empty when it is not in dir.
std::string ownFileIn(const std::string& dir, const std::string& exePath, const FileIdentity& self) {
  if (!self.known || dir.empty()) return {};
  std::vector<std::string> candidates = {exePath, joinPath(dir, std::string(uninstallerName))};
  std::vector<std::string> names;
  if (!listDir(dir, names))
    for (const std::string& n : names)
      if (isSideName(n, std::string(uninstallerName))) candidates.push_back(joinPath(dir, n));
  for (const std::string& c : candidates) {
    if (!equalFold(dirName(c), dir) && !sameFile(dirName(c), dir)) continue;
    FileIdentity id;
    if (!identityOf(c, id) && id == self) return c;
  }
  return {};
}

}  // namespace

win::Error uninstall(const options& opts, const std::string& exePath) {
  // One run at a time while the machine changes: a silent run waits for
  // another at once, an interactive one once the user has said yes.
  RunGuard guard;
  if (opts.silent) {
    if (win::Error err = guard.take()) return err;
  }
  // The running file, by identity: once the user has said yes, an update
  // that ran meanwhile may have put its own uninstaller at this path.
  FileIdentity self;
  if (exePath.empty() || identityOf(exePath, self)) self = {};
  Installation found = findInstallation(exePath, !opts.silent);
  if (!found.found) return win::Error::New(notInstalled);

  bool purge = opts.purge;
  if (!opts.silent) {
    const bool linksOnly = found.elsewhere;
    if (linksOnly) {
      if (!confirmRemoveLinksAndEntry()) return errCancelled;
    } else {
      uninstallAnswer answer = confirmUninstall();
      if (!answer.proceed) return errCancelled;
      purge = answer.purge;
    }
    if (win::Error err = guard.take(GuardWait{"Удаление Rolva", "Другая установка или удаление Rolva ещё не "
                                                               "завершены. Удаление подождёт их окончания не дольше "
                                                               "минуты."}))
      return err;
    // Another run may have moved or removed the installation meanwhile.
    found = findInstallation(exePath, false);
    if (!found.found) return win::Error::New(notInstalled);
    // Asked about the links and the entry only: an install that put Rolva
    // on this computer meanwhile is not removed without its own question.
    if (linksOnly && !found.elsewhere)
      return win::Error::New("Rolva тем временем установлен на этот компьютер — ничего не удалено, запустите удаление ещё раз");
  }
  // The data folders roam with the profile too: they serve the computer
  // where Rolva is installed.
  if (found.elsewhere) purge = false;
  const std::string& dir = found.dir;
  if (dir.empty()) {
    logf("uninstall without an install folder, with data: %v", purge);
  } else {
    logf("uninstall from %s, with data: %v", dir, purge);
  }
  // The leftovers in the install folder go with the program, once the
  // checks have passed; a failed run leaves the folder as it found it.
  sweepLeftovers({}, self);

  // The program and the links are removed first, and only when each of them
  // can be: what another program holds without delete sharing stops the
  // uninstall before anything is gone, and before the running Rolva is
  // closed (its running file can be renamed, so the check needs no
  // closing). While any of them stays, so do the registration and the
  // uninstaller, and the user can run the uninstall again.
  const std::string program = dir.empty() ? std::string() : joinPath(dir, std::string(exeName));
  std::vector<std::string> links, linkDirs;
  linksLeft left;
  if (found.registration) links = linkPaths(linkDirs = linkFolders(left));
  std::vector<std::string> first = links;
  if (!program.empty()) first.insert(first.begin(), program);
  for (const std::string& path : first) {
    if (win::Error err = retryWhileLocked([&] { return checkRemovable(path); }))
      return win::Errorf("не удалось удалить %s: %w", path, err);
  }
  if (win::Error err = closeApp()) return err;

  // Until the registration is gone, nothing is lost: the program is set
  // aside under a name of this run in its folder, and the links are kept in
  // memory as they are removed. A failure puts them back, and the
  // installation stands as it was; a run that ends here leaves the
  // registration and the uninstaller, and the user can run it again.
  const std::string own = ownFileIn(dir, exePath, self);
  std::string programAside;
  std::vector<LinkBackup> removedLinks;
  const auto putBack = [&](win::Error err) {
    for (auto it = removedLinks.rbegin(); it != removedLinks.rend(); ++it) it->restore(true);
    if (!programAside.empty()) {
      if (win::Error back = moveFileNoReplace(programAside, program))
        logf("program not restored %s: %v", program, back);
    }
    return err;
  };
  if (!program.empty()) {
    const std::string aside = uniqueSideName(program);
    win::Error err = retryWhileLocked([&] { return moveFileNoReplace(program, aside); });
    if (err && !isNotExist(err)) return win::Errorf("не удалось удалить %s: %w", program, err);
    if (!err) programAside = aside;
  }
  if (found.registration) {
    for (const std::string& path : linkPaths(linkDirs)) {
      LinkBackup backup;
      backup.take(path);
      win::Error err = retryWhileLocked([&] { return removePath(path); });
      if (err && isNotExist(err)) continue;
      if (err) return putBack(win::Errorf("не удалось удалить %s: %w", path, err));
      win::NotifyShell(SHCNE_DELETE, path);  // the shell shows it gone at once
      removedLinks.push_back(std::move(backup));
    }
    const RegistrationBackup registered = saveRegistration();
    if (win::Error err = unregisterProduct(registered)) return putBack(err);
    // The registration's removal is on the disk before the uninstaller goes:
    // a power cut never brings back an entry whose uninstaller is gone.
    if (win::Error err = flushRegistration()) logf("registry not flushed: %v", err);
  }

  // The registration is gone: the leftovers of earlier runs go. A file that
  // cannot go now is logged; a later run's sweep removes it. The program set
  // aside by this run (or by the interrupted run this one finishes) is kept
  // until no uninstaller is left in the folder: until then it proves the
  // folder ours, and that uninstaller can finish what this run began.
  const std::string proof = !programAside.empty() ? programAside : found.proof;
  if (!program.empty()) {
    for (const std::string& name : folderLeftovers(dir)) {
      const std::string path = joinPath(dir, name);
      if (path == own || path == proof) continue;  // own: the running uninstaller, moved aside by an update
      win::Error err = retryWhileLocked([&] { return removePath(path); });
      if (err && !isNotExist(err)) logf("not removed %s: %v", path, err);
    }
  }

  if (purge) {
    std::vector<std::string> data;
    for (const char* var : {"AppData", "LocalAppData"}) {
      std::string base = getEnv(var);
      if (base.empty()) continue;
      // A relative value would name a folder the current folder decides.
      if (!isFullyQualified(base)) {
        logf("data folder skipped: %%%s%% is not a full path (%q)", var, base);
        continue;
      }
      data.push_back(joinPath(base, std::string(productName)));
    }
    // Each folder once, though both variables name one; a data folder that
    // is the install folder, or holds it, keeps the way to it and the
    // running uninstaller, which go in the last step.
    for (const std::string& folder : distinctFolders(data)) removeDataFolder(folder, dir, own);
  }

  logLine("uninstalled");

  // The running uninstaller leaves its folder now, while the run still
  // holds the lock, and the folder goes. The interpreter that deletes the
  // file starts once the last dialog has closed: nothing runs while the
  // user reads it, and a run that ends before (a log-off) leaves what the
  // next run's sweep removes.
  SelfDeletion pending;
  if (!dir.empty()) {
    const std::string uninstaller = joinPath(dir, std::string(uninstallerName));
    if (!own.empty()) {
      // An uninstaller that an update put in place meanwhile goes now; the
      // running one after exit.
      if (own != uninstaller) (void)removePath(uninstaller);
      // The set-aside program goes once the uninstaller has left the folder.
      pending = prepareSelfDeletion(own, dir, proof);
    } else {
      (void)removePath(uninstaller);
      EntryKind left;
      if (!proof.empty() && !entryKind(uninstaller, left) && left == EntryKind::missing) (void)removePath(proof);
      (void)removeInstallFolder(dir);
    }
  }
  if (pending.startNow || opts.silent) startSelfDeletion(pending);
  // The uninstaller's removal is arranged: another run may go on (and write
  // a new uninstaller) while the user reads the last dialog.
  guard.release();
  if (!opts.silent) found.elsewhere ? linksAndEntryRemoved() : uninstallDone(left);
  startSelfDeletion(pending);
  return {};
}

}  // namespace setup
