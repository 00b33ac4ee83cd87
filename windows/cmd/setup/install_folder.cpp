#include "install_folder.h"

#include <windows.h>

#include "constants.h"
#include "fs.h"
#include "log.h"
#include "registration.h"
#include "win/utf16.h"

namespace setup {

std::string whyNotInstallFolder(const std::string& dir) {
  if (!isFullyQualified(dir)) return "not a full path";
  EntryKind kind;
  if (win::Error err = entryKind(dir, kind)) return "cannot be examined: " + err.text();
  switch (kind) {
    case EntryKind::missing:
    case EntryKind::folder:
      return {};
    case EntryKind::file:
      return "a file, not a folder";
    case EntryKind::link:
      return "a link, not a folder";
  }
  return "unknown";
}

std::string usableInstalledDir(bool& registered, bool quiet) {
  const std::string dir = installedDir();
  registered = !dir.empty();
  if (dir.empty()) return {};
  const std::string why = whyNotInstallFolder(dir);
  if (why.empty()) return dir;
  if (!quiet) logf("install folder ignored: %q: %s", dir, why);
  return {};
}

std::string longestProductPath(const std::string& dir) {
  return joinPath(dir, std::string(uninstallerName) + ".old-" + std::string(19, '0'));
}

bool fitsShellPaths(const std::string& dir) {
  // MAX_PATH counts the terminating NUL.
  return win::Utf16(longestProductPath(dir)).size() < MAX_PATH && win::Utf16(dir).size() < MAX_PATH;
}

}  // namespace setup
