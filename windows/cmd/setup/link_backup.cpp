#include "link_backup.h"

#include <windows.h>
#include <shlobj.h>

#include <utility>

#include "fs.h"
#include "log.h"
#include "path.h"
#include "win/handle.h"
#include "win/link_file.h"
#include "win/procs.h"
#include "win/shortcut.h"

namespace setup {

namespace {

// How many names the file at path has (the entry itself, never what a
// link leads to); 0 when that cannot be read.
DWORD nameCount(const std::string& path) {
  win::Handle h = win::OpenEntry(sysPath(path), FILE_READ_ATTRIBUTES);
  FILE_STANDARD_INFO info{};
  if (!h || !GetFileInformationByHandleEx(h.Get(), FileStandardInfo, &info, sizeof info)) return 0;
  return info.NumberOfLinks;
}

// Gives the file at path a second name at side, checked to lead to that
// very file; nothing is left at side when that cannot be done.
bool secondName(const std::string& path, const std::string& side) {
  FileIdentity old, linked;
  if (identityOf(path, old) || !old.known) return false;
  auto link = win::Fn<BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES)>(win::procs::CreateHardLinkW);
  if (!link || !link(sysPath(side).c_str(), sysPath(path).c_str(), nullptr)) return false;
  if (!identityOf(side, linked) && linked == old) return true;
  (void)removePath(side);
  return false;
}

}  // namespace

LinkBackup::LinkBackup(LinkBackup&& o) noexcept
    : path(std::move(o.path)),
      existed(o.existed),
      kept(o.kept),
      bytes(std::move(o.bytes)),
      side(std::exchange(o.side, {})),
      movedAside(std::exchange(o.movedAside, false)) {}

LinkBackup& LinkBackup::operator=(LinkBackup&& o) noexcept {
  if (this != &o) {
    drop();
    path = std::move(o.path);
    existed = o.existed;
    kept = o.kept;
    bytes = std::move(o.bytes);
    side = std::exchange(o.side, {});
    movedAside = std::exchange(o.movedAside, false);
  }
  return *this;
}

void LinkBackup::take(const std::string& at) {
  path = at;
  EntryKind kind;
  if (entryKind(at, kind)) return;
  existed = kind != EntryKind::missing;
  if (kind == EntryKind::file) {
    // Our old link has one name; a second name of another file is kept as
    // a name, so that it never comes back as a copy.
    if (nameCount(at) <= 1) {
      kept = !readFile(at, bytes);
      return;
    }
    const std::string name = win::LinkTempName(at);
    if (secondName(at, name)) side = name;
  } else if (kind == EntryKind::link) {
    const std::string name = win::LinkTempName(at);
    if (!moveFileNoReplace(at, name)) {
      side = name;
      movedAside = true;
    }
  }
}

void LinkBackup::restore(bool changed) {
  if (!changed && !movedAside) {
    drop();
    return;
  }
  if (!existed) {
    if (!removePath(path)) win::NotifyShell(SHCNE_DELETE, path);
    return;
  }
  if (!side.empty()) {
    // The kept entry itself, renamed back over what the run put there.
    if (win::Error err = moveFile(side, path)) {
      logf("link not restored %s: %v", path, err);
      return;  // it stays at its side name, which a later run removes
    }
    side.clear();
    movedAside = false;
    win::NotifyShell(SHCNE_UPDATEITEM, path);
    return;
  }
  if (!kept) {
    logf("link not restored %s: it was not a plain file", path);
    return;
  }
  // Written as the link writer writes a link: flushed, then renamed over
  // what the run put there.
  bool replaced = false;
  if (win::Error err = win::WriteLinkFile(path, bytes.data(), bytes.size(), replaced)) {
    logf("link not restored %s: %v", path, err);
    return;
  }
  win::NotifyShell(SHCNE_CREATE, path);
}

void LinkBackup::drop() {
  if (side.empty()) return;
  // Only this name goes: a link itself, or one name of a file that keeps
  // its others.
  (void)removePath(side);
  side.clear();
  movedAside = false;
}

}  // namespace setup
