#include "uninstall.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "close_app.h"
#include "constants.h"
#include "fs.h"
#include "install_folder.h"
#include "known_folders.h"
#include "log.h"
#include "registration.h"
#include "replace_file.h"
#include "run_guard.h"
#include "self_delete.h"
#include "uninstall_dialogs.h"
#include "win/shortcut.h"
#include "win/utf16.h"

namespace setup {

namespace {

// The leftovers of replacements in an install folder, in the order they are
// removed: the ".new" files of an interrupted update, then the ".old" files
// that a replacement moved aside. Only these names, the program and the
// uninstaller are ever removed from the folder, whatever else it holds (not
// a user's "Rolva.exe.old notes.txt"); the program goes first and the
// uninstaller last, each on its own.
std::vector<std::string> leftovers(const std::string& dir) {
  const std::string app(exeName), uninstaller(uninstallerName);
  std::vector<std::string> names = {app + ".new", uninstaller + ".new"};
  std::vector<std::string> entries;
  if (listDir(dir, entries)) entries.clear();
  for (const std::string& base : {app, uninstaller}) {
    const size_t first = names.size();
    for (const std::string& e : entries)
      if (isSideName(e, base)) names.push_back(e);
    // In name order; there are a few side files at most.
    for (size_t i = first + 1; i < names.size(); ++i)
      for (size_t k = i; k > first && names[k] < names[k - 1]; --k) names[k - 1].swap(names[k]);
  }
  return names;
}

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

// Removes each path (a scanner's handle goes soon); the first that stays is
// the error.
win::Error removeEach(const std::vector<std::string>& paths, bool links = false) {
  for (const std::string& path : paths) {
    win::Error err = retryWhileLocked([&] { return removePath(path); });
    if (err && !isNotExist(err)) return win::Errorf("не удалось удалить %s: %w", path, err);
    if (links && !err) win::NotifyShell(SHCNE_DELETE, path);  // the shell shows it gone at once
  }
  return {};
}

void removeRegistration() {
  RegDeleteKeyW(HKEY_CURRENT_USER, win::Utf16(appPathsKey));
  LSTATUS rc = RegDeleteKeyW(HKEY_CURRENT_USER, win::Utf16(uninstallKey));
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) logf("Apps entry: %v", win::Error::Win(rc));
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
  bool found = false;  // registered, or an uninstaller beside the program
  std::string dir;     // the install folder; empty: no folder is touched
};

const char* const notInstalled = "Rolva не установлен для этого пользователя";

// The registered folder when it can serve as one. Without it, an
// uninstaller that runs as "uninstall.exe" beside the program (any letter
// case) uses its own folder: only such a file knows which folder is the
// product's. A registration whose folder cannot serve (not a full path, a
// file, a link) is still removed, with the links, and no file is touched.
Installation findInstallation(const std::string& exePath, bool quiet) {
  Installation found;
  bool registered = false;
  found.dir = usableInstalledDir(registered, quiet);
  found.found = registered;
  if (!found.dir.empty()) return found;
  const std::string own = dirName(exePath);
  if (!exePath.empty() && equalFold(baseName(exePath), std::string(uninstallerName)) &&
      !statPath(joinPath(own, std::string(exeName))) && whyNotInstallFolder(own).empty()) {
    found.found = true;
    found.dir = own;
  }
  return found;
}

// Removes the install folder itself: only a real folder, and only when it is
// empty.
void removeFolderIfEmpty(const std::string& dir) {
  EntryKind kind;
  if (entryKind(dir, kind) || kind != EntryKind::folder) return;
  (void)removePath(dir);
}

}  // namespace

win::Error uninstall(const options& opts, const std::string& exePath) {
  // One run at a time while the machine changes: a silent run waits for
  // another at once, an interactive one once the user has said yes.
  RunGuard guard;
  if (opts.silent) {
    if (win::Error err = guard.take()) return err;
  }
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

  if (win::Error err = closeApp()) return err;

  // The program and the links are removed first, and only when each of them
  // can be: what another program holds without delete sharing stops the
  // uninstall before anything is gone. While any of them stays, so do the
  // registration and the uninstaller, and the user can run the uninstall
  // again.
  const std::string program = dir.empty() ? std::string() : joinPath(dir, std::string(exeName));
  std::vector<std::string> first = linkPaths();
  if (!program.empty()) first.insert(first.begin(), program);
  for (const std::string& path : first) {
    if (win::Error err = retryWhileLocked([&] { return checkRemovable(path); }))
      return win::Errorf("не удалось удалить %s: %w", path, err);
  }
  if (!program.empty()) {
    if (win::Error err = removeEach({program})) return err;
    for (const std::string& name : leftovers(dir)) {
      const std::string path = joinPath(dir, name);
      win::Error err = retryWhileLocked([&] { return removePath(path); });
      if (err && !isNotExist(err)) logf("not removed %s: %v", path, err);
    }
  }
  if (win::Error err = removeEach(linkPaths(), true)) return err;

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

  // The registration goes last: nothing of the program is left to remove.
  removeRegistration();

  logLine("uninstalled");

  if (!dir.empty()) {
    const std::string self = joinPath(dir, std::string(uninstallerName));
    if (sameFile(exePath, self)) {
      deleteAfterExit(self, dir);
    } else {
      (void)removePath(self);
      removeFolderIfEmpty(dir);
    }
  }
  // The uninstaller's removal is arranged: another run may go on (and write
  // a new uninstaller) while the user reads the last dialog.
  guard.release();
  if (!opts.silent) uninstallDone();
  return {};
}

}  // namespace setup
