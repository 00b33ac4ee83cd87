#include "uninstall.h"

#include <windows.h>
#include <knownfolders.h>

#include <vector>

#include "close_app.h"
#include "constants.h"
#include "fs.h"
#include "install.h"
#include "log.h"
#include "registration.h"
#include "replace_file.h"
#include "self_delete.h"
#include "uninstall_dialogs.h"
#include "win/utf16.h"

namespace setup {

namespace {

// The program files of an install folder, in the order they are removed:
// the application and the ".new" leftovers of an interrupted update, then
// the ".old" files that a replacement moved aside. Only these names are
// ever removed from the folder, whatever else it holds (not a user's
// "Rolva.exe.old notes.txt"); the uninstaller itself is handled last, on
// its own.
std::vector<std::string> programFiles(const std::string& dir) {
  const std::string app(exeName), uninstaller(uninstallerName);
  std::vector<std::string> names = {app, app + ".new", uninstaller + ".new"};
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

void removeShortcuts() {
  for (const GUID* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    std::string folder = knownFolder(*id);
    if (folder.empty()) continue;
    for (const shortcutSpec& s : shortcuts) (void)removePath(joinPath(folder, std::string(s.Name)));
  }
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

win::Error uninstall(const options& opts, const std::string& exePath) {
  std::string dir = installedDir();
  if (dir.empty()) {
    // Without a registration, only an uninstaller that sits beside the
    // program knows which folder is the product's.
    dir = dirName(exePath);
    if (exePath.empty() || statPath(joinPath(dir, std::string(exeName))) ||
        !equalFold(baseName(exePath), std::string(uninstallerName)))
      return win::Error::New("Rolva не установлен для этого пользователя");
  }

  bool purge = opts.purge;
  if (!opts.silent) {
    uninstallAnswer answer = confirmUninstall();
    if (!answer.proceed) return errCancelled;
    purge = answer.purge;
  }
  logf("uninstall from %s, with data: %v", dir, purge);

  closeApp();
  removeShortcuts();
  removeRegistration();

  for (const std::string& name : programFiles(dir)) {
    const std::string path = joinPath(dir, name);
    win::Error err = retryWhileLocked([&] { return removePath(path); });  // a scanner's handle goes soon
    if (err && !isNotExist(err)) logf("not removed %s: %v", path, err);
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
  if (!opts.silent) uninstallDone();

  const std::string self = joinPath(dir, std::string(uninstallerName));
  if (sameFile(exePath, self)) {
    deleteAfterExit(self, dir);
  } else {
    (void)removePath(self);
    (void)removePath(dir);
  }
  return {};
}

}  // namespace setup
