#include "link_backup.h"

#include <windows.h>
#include <shlobj.h>

#include "fs.h"
#include "log.h"
#include "win/format.h"
#include "win/shortcut.h"

namespace setup {

void LinkBackup::take(const std::string& at) {
  path = at;
  EntryKind kind;
  if (entryKind(at, kind)) return;
  existed = kind != EntryKind::missing;
  if (kind == EntryKind::file) kept = !readFile(at, bytes);
}

void LinkBackup::restore(bool changed) {
  if (!changed) return;
  if (!existed) {
    if (!removePath(path)) win::NotifyShell(SHCNE_DELETE, path);
    return;
  }
  if (!kept) {
    logf("link not restored %s: it was not a file", path);
    return;
  }
  const std::string fresh = win::format("%s.%d-0.tmp", path, GetCurrentProcessId());
  win::Error err = writeFreshFile(fresh, [&](void* file) { return writeAll(file, bytes.data(), bytes.size()); });
  if (!err) err = moveFile(fresh, path);
  if (err) {
    (void)removePath(fresh);
    logf("link not restored %s: %v", path, err);
    return;
  }
  win::NotifyShell(SHCNE_CREATE, path);
}

}  // namespace setup
