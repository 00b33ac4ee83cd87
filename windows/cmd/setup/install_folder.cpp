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
#include "win/unicode.h"
#include "win/utf16.h"

#include <cctype>
#include <iterator>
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

namespace {

// The volume a full path lies on, told from its text alone: a drive
// letter's device (QueryDosDeviceW, which asks no file system, so a share
// that is offline costs no wait; a substituted drive is followed to its
// drive), or the server and share of a UNC path. Empty when unknown.
// devices: the drive letters' devices already asked for, by letter (a
// lookup of many paths asks once per drive); null: none kept.
std::string volumeOf(std::string path, std::string (*devices)[26] = nullptr) {
  for (int depth = 0; depth < 8; ++depth) {
    if (path.rfind("\\\\?\\UNC\\", 0) == 0) path = "\\\\" + path.substr(8);
    else if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0) path = path.substr(4);
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
      const int letter = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
      std::string device = devices ? (*devices)[letter] : std::string();
      if (device.empty()) {
        wchar_t target[1024];
        const wchar_t drive[] = {static_cast<wchar_t>(path[0]), L':', 0};
        if (!QueryDosDeviceW(drive, target, std::size(target))) return {};
        device = win::fromUtf16(target);
        if (devices) (*devices)[letter] = device;
      }
      if (device.rfind("\\??\\", 0) == 0 && device.size() >= 6 && device[5] == ':') {
        path = device.substr(4);  // a substituted drive
        continue;
      }
      return "device " + device;
    }
    if (path.rfind("\\\\", 0) == 0) {
      size_t share = path.find('\\', 2);
      if (share == std::string::npos) return {};
      const size_t end = path.find('\\', share + 1);
      return "share " + path.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    }
    return {};
  }
  return {};
}

}  // namespace

ProtectedFolders& ProtectedFolders::forRun() {
  // Made at the first use and kept to the end of the process (the run works
  // on one thread); a plain pointer needs no guarded initialisation.
  static ProtectedFolders* folders = nullptr;
  if (!folders) folders = new ProtectedFolders();
  return *folders;
}

void ProtectedFolders::prefetch(const std::string& dir) {
  if (listed_) return;
  // Marked listed here, on the run's thread: list() then runs on the
  // lookup thread alone, and mayRemove waits for it.
  listed_ = true;
  prefetchFor_ = isFullyQualified(dir) ? cleanPath(dir) : std::string();
  if (!lookup_.Start(&listOnThread, this)) listed_ = false;
}

unsigned long __stdcall ProtectedFolders::listOnThread(void* self) {
  auto& folders = *static_cast<ProtectedFolders*>(self);
  folders.lookUp();
  if (!folders.prefetchFor_.empty()) {
    const std::string volume = volumeOf(folders.prefetchFor_);
    // An unknown volume would open every folder: that waits for mayRemove,
    // which knows more by then.
    if (!volume.empty()) folders.index({volume, volume});
  }
  return 0;
}

bool ProtectedFolders::mayLieOn(const Folder& f, const std::string (&volumes)[2]) {
  if (volumes[0].empty() || volumes[1].empty() || f.volume.empty()) return true;
  return win::equalFold(f.volume, volumes[0]) || win::equalFold(f.volume, volumes[1]);
}

void ProtectedFolders::index(const std::string (&volumes)[2]) {
  for (Folder& f : folders_) {
    if (f.opened || !mayLieOn(f, volumes)) continue;
    f.indexed = fileIndex(f.path, f.index);
    f.opened = true;
  }
}

void ProtectedFolders::list() {
  lookup_.Join();
  if (listed_) return;
  listed_ = true;
  lookUp();
}

void ProtectedFolders::lookUp() {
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
  std::vector<std::string> paths;
  // Looked up only: a folder redirected to a share is not verified, so an
  // offline share costs no wait here.
  for (const GUID* id : shellFolders) paths.push_back(knownFolder(*id, KF_FLAG_DONT_VERIFY));
  for (const char* var : {"USERPROFILE", "LOCALAPPDATA", "APPDATA"}) paths.push_back(getEnv(var));
  const std::string local = getEnv("LOCALAPPDATA");
  if (!local.empty()) paths.push_back(joinPath(local, "Programs"));
  paths.push_back(tempDir());
  std::string devices[26];
  for (const std::string& p : paths) {
    if (p.empty() || !isFullyQualified(p)) continue;
    Folder f;
    f.path = cleanPath(p);
    f.volume = volumeOf(f.path, &devices);
    folders_.push_back(std::move(f));
  }
}

bool ProtectedFolders::mayRemove(const std::string& dir) {
  std::string resolved;
  const FileIdentity self = fileIdentity(dir, resolved);
  if (!self.known) return false;  // nothing to compare: not removed
  list();
  const std::string names[] = {cleanPath(dir), resolved.empty() ? cleanPath(dir) : cleanPath(resolved)};
  const std::string volumes[] = {volumeOf(names[0]), volumeOf(names[1])};
  // The paths first: nothing is opened for a folder that its path names.
  for (const Folder& f : folders_)
    for (const std::string& name : names)
      if (win::equalFold(f.path, name)) return false;
  // Then by identity, only those that may lie on the folder's volume; each
  // is opened once a run. A file index other than the folder's tells a
  // folder apart without its identity, whose volume serial number can cost
  // milliseconds a folder.
  uint64_t selfIndex = 0;
  const bool selfIndexed = fileIndex(dir, selfIndex);
  index(volumes);
  for (Folder& f : folders_) {
    if (!mayLieOn(f, volumes)) continue;
    if (selfIndexed && f.indexed && f.index != selfIndex) continue;
    if (!f.identified) {
      f.id = fileIdentity(f.path);
      f.identified = true;
    }
    if (f.id.known && f.id == self) return false;
  }
  return true;
}

bool mayRemoveInstallFolder(const std::string& dir) { return ProtectedFolders::forRun().mayRemove(dir); }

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
