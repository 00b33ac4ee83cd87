#include "install_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "constants.h"
#include "fs.h"
#include "known_folders.h"
#include "log.h"
#include "path.h"
#include "registration.h"
#include "win/utf16.h"

#include <vector>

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

bool mayRemoveInstallFolder(const std::string& dir) {
  const FileIdentity self = fileIdentity(dir);
  if (!self.known) return false;  // nothing to compare: not removed
  static const GUID* const shellFolders[] = {
      &FOLDERID_Profile,         &FOLDERID_Desktop,          &FOLDERID_Documents,        &FOLDERID_Downloads,
      &FOLDERID_Music,           &FOLDERID_Pictures,         &FOLDERID_Videos,           &FOLDERID_Favorites,
      &FOLDERID_Links,           &FOLDERID_SavedGames,       &FOLDERID_Contacts,
      &FOLDERID_RoamingAppData,  &FOLDERID_LocalAppData,     &FOLDERID_LocalAppDataLow,  &FOLDERID_UserProgramFiles,
      &FOLDERID_UserProgramFilesCommon, &FOLDERID_Programs,  &FOLDERID_StartMenu,        &FOLDERID_Startup,
      &FOLDERID_SendTo,          &FOLDERID_Recent,           &FOLDERID_Templates,        &FOLDERID_ProgramFiles,
      &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramFilesX86,  &FOLDERID_ProgramFilesCommon, &FOLDERID_Windows,
      &FOLDERID_System,          &FOLDERID_ProgramData,      &FOLDERID_Public,           &FOLDERID_PublicDesktop,
      &FOLDERID_PublicDocuments, &FOLDERID_CommonPrograms,   &FOLDERID_CommonStartMenu,  &FOLDERID_UserProfiles,
  };
  std::vector<std::string> others;
  for (const GUID* id : shellFolders) others.push_back(knownFolder(*id, KF_FLAG_DONT_VERIFY));
  for (const char* var : {"USERPROFILE", "LOCALAPPDATA", "APPDATA"}) others.push_back(getEnv(var));
  const std::string local = getEnv("LOCALAPPDATA");
  if (!local.empty()) others.push_back(joinPath(local, "Programs"));
  others.push_back(tempDir());
  for (const std::string& other : others) {
    if (other.empty() || !isFullyQualified(other)) continue;
    if (fileIdentity(other) == self) return false;
  }
  return true;
}

win::Error removeInstallFolder(const std::string& dir) {
  EntryKind kind;
  if (win::Error err = entryKind(dir, kind)) return err;
  if (kind != EntryKind::folder) return {};
  if (!mayRemoveInstallFolder(dir)) {
    logf("folder kept %s: a folder of the system or the user's own", dir);
    return {};
  }
  return removePath(dir);
}

}  // namespace setup
