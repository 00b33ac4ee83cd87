#include "uninstall_target.h"

#include <algorithm>
#include <vector>

#include "constants.h"
#include "install_folder.h"
#include "leftovers.h"
#include "log.h"
#include "options.h"
#include "path.h"
#include "registration.h"
#include "replace_file.h"

namespace setup {

namespace {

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
  if (!statPath(programPath(own))) return own;
  std::vector<std::string> names;
  if (listDir(own, names)) return {};
  const std::vector<std::string> leftovers = folderLeftovers(own);
  bool self = false;
  std::string found;
  for (const std::string& n : names) {
    if (equalFold(n, std::string(uninstallerName))) {
      self = true;
    } else if (!hasName(leftovers, n)) {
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
  return !dir.empty() && (!statPath(programPath(dir)) || !statPath(uninstallerPath(dir)));
}

}  // namespace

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
                         statPath(programPath(registeredDir));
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

std::string ownFileIn(const std::string& dir, const std::string& exePath, const FileIdentity& self) {
  if (!self.known || dir.empty()) return {};
  std::vector<std::string> candidates = {exePath, uninstallerPath(dir)};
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

}  // namespace setup
