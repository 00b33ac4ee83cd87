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

// The links of the shortcut table in the Start menu and on the desktop.
std::vector<std::string> linkPaths() {
  std::vector<std::string> paths;
  for (const GUID* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    std::string folder = knownFolder(*id);
    if (folder.empty()) continue;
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

// What the uninstall acts on.
struct Installation {
  bool found = false;         // registered, or an uninstaller in an install folder
  std::string dir;            // the install folder; empty: no folder is touched
  bool registration = false;  // the registration and the links are this installation's (or no one's)
};

const char* const notInstalled = "Rolva не установлен для этого пользователя";

// The folder of an uninstaller that runs as "uninstall.exe" (any letter
// case) from an install folder: the program stands beside it, or the
// uninstaller stands there alone or with the leftovers of our runs (an
// uninstall that was interrupted once the registration had gone). Empty
// otherwise. Only such a file knows which
// folder is the product's.
std::string ownInstallFolder(const std::string& exePath) {
  if (exePath.empty() || !equalFold(baseName(exePath), std::string(uninstallerName))) return {};
  const std::string own = dirName(exePath);
  EntryKind kind;
  if (!whyNotInstallFolder(own).empty() || entryKind(own, kind) || kind != EntryKind::folder) return {};
  if (!statPath(joinPath(own, std::string(exeName)))) return own;
  // The uninstaller alone, or with what an interrupted run of ours left.
  std::vector<std::string> names;
  if (listDir(own, names)) return {};
  const std::vector<std::string> leftovers = folderLeftovers(own);
  bool self = false;
  for (const std::string& n : names) {
    if (equalFold(n, std::string(uninstallerName))) {
      self = true;
    } else if (std::find(leftovers.begin(), leftovers.end(), n) == leftovers.end()) {
      return {};
    }
  }
  return self ? own : std::string();
}

// The installation an uninstaller in an install folder belongs to is that
// folder, wherever the registration points (the user may have moved the
// folder). The registration and the links go with it unless the
// registration names another folder where the program stands: that
// installation keeps them. Any
// other run acts on the registration: its folder when it can serve as one
// (else no file is touched), the entry and the links in any case, also when
// the entry names no folder at all.
Installation findInstallation(const std::string& exePath, bool quiet) {
  Installation found;
  bool named = false;
  const std::string registeredDir = usableInstalledDir(named, quiet);
  const bool registered = isRegistered();
  const std::string own = ownInstallFolder(exePath);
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
    uninstallAnswer answer = confirmUninstall();
    if (!answer.proceed) return errCancelled;
    purge = answer.purge;
    if (win::Error err = guard.take(GuardWait{"Удаление Rolva", "Rolva сейчас устанавливается или удаляется другим "
                                                               "запуском. Удаление продолжится, когда он завершится."}))
      return err;
    // Another run may have moved or removed the installation meanwhile.
    found = findInstallation(exePath, false);
    if (!found.found) return win::Error::New(notInstalled);
  }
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
  std::vector<std::string> links;
  if (found.registration) links = linkPaths();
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
    for (const std::string& path : linkPaths()) {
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

  // The registration is gone: what was set aside goes, with the leftovers
  // of earlier runs. A file that cannot go now is logged; a later run's
  // sweep removes it.
  if (!program.empty()) {
    for (const std::string& name : folderLeftovers(dir)) {
      const std::string path = joinPath(dir, name);
      if (path == own) continue;  // the running uninstaller, moved aside by an update
      win::Error err = retryWhileLocked([&] { return removePath(path); });
      if (err && !isNotExist(err)) logf("not removed %s: %v", path, err);
    }
  }

  if (purge) {
    for (const char* var : {"AppData", "LocalAppData"}) {
      std::string base = getEnv(var);
      if (base.empty()) continue;
      // A relative value would name a folder the current folder decides.
      if (!isFullyQualified(base)) {
        logf("data folder skipped: %%%s%% is not a full path (%q)", var, base);
        continue;
      }
      removeAllRetry(joinPath(base, std::string(productName)));
    }
  }

  logLine("uninstalled");

  // The running uninstaller is moved out of the way now, while the run
  // still holds the lock; its interpreter starts once the last dialog has
  // closed, so that its passes are not spent while the user reads it.
  SelfDeletion pending;
  if (!dir.empty()) {
    const std::string uninstaller = joinPath(dir, std::string(uninstallerName));
    if (!own.empty()) {
      // An uninstaller that an update put in place meanwhile goes now; the
      // running one after exit.
      if (own != uninstaller) (void)removePath(uninstaller);
      pending = prepareSelfDeletion(own, dir);
    } else {
      (void)removePath(uninstaller);
      (void)removeInstallFolder(dir);
    }
  }
  // The uninstaller's removal is arranged: another run may go on (and write
  // a new uninstaller) while the user reads the last dialog.
  guard.release();
  if (!opts.silent) uninstallDone();
  startSelfDeletion(pending);
  return {};
}

}  // namespace setup
