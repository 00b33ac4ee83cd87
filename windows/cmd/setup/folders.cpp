// The folders a run makes, and which of several folders are one folder.
#include "fs.h"

#include <windows.h>

#include <string>
#include <vector>

#include "path.h"
#include "win/unicode.h"

namespace setup {

win::Error mkdirAll(const std::string& path, std::vector<MadeFolder>* made) {
  // The folders missing on the way to path, deepest first.
  std::vector<std::string> missing;
  for (std::string p = fullPath(path);;) {
    const DWORD attr = GetFileAttributesW(sysPath(p).c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) {
      if (attr & FILE_ATTRIBUTE_DIRECTORY) break;
      return win::Error::Win(ERROR_DIRECTORY);  // a file stands there
    }
    missing.push_back(p);
    const std::string parent = dirName(p);
    if (parent == p || parent == ".") break;
    p = parent;
  }
  // The folders made here go straight into *made, and go again on failure.
  std::vector<MadeFolder> own;
  std::vector<MadeFolder>& ours = made ? *made : own;
  const size_t before = ours.size();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string& folder = *it;
    win::Error err;
    // A name ending in a dot or blank could be made behind "\\?\", but no
    // ordinary program could open it: refused, as Windows refuses it.
    if (folder.back() == '.' || folder.back() == ' ') {
      err = win::Error::Win(ERROR_INVALID_NAME);
    } else if (CreateDirectoryW(sysPath(folder).c_str(), nullptr)) {
      MadeFolder m{folder, {}};
      if (!identityOf(folder, m.id)) ours.push_back(std::move(m));
    } else {
      err = win::Error::Last();
      const DWORD attr = GetFileAttributesW(sysPath(folder).c_str());
      if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) err = {};  // made meanwhile
    }
    if (err) {
      // A failed call leaves the folders as it found them.
      removeMadeFolders(ours, before);
      ours.erase(ours.begin() + static_cast<std::ptrdiff_t>(before), ours.end());
      return err;
    }
  }
  return {};
}

std::vector<std::string> missingFolders(const std::string& path) {
  std::vector<std::string> missing;
  if (!isFullyQualified(path)) return missing;
  for (std::string p = fullPath(path); GetFileAttributesW(sysPath(p).c_str()) == INVALID_FILE_ATTRIBUTES;) {
    missing.insert(missing.begin(), p);
    const std::string parent = dirName(p);
    if (parent == p || parent == ".") break;
    p = parent;
  }
  return missing;
}

void keepMadeFolders(const std::vector<std::string>& missing, std::vector<MadeFolder>& made) {
  for (const std::string& folder : missing) {
    EntryKind kind;
    MadeFolder m{folder, {}};
    if (!entryKind(folder, kind) && kind == EntryKind::folder && !identityOf(folder, m.id)) made.push_back(std::move(m));
  }
}

void removeMadeFolders(const std::vector<MadeFolder>& made, size_t from) {
  for (size_t i = made.size(); i > from; --i) (void)removeIfSame(made[i - 1].path, made[i - 1].id);
}

std::vector<std::string> distinctFolders(const std::vector<std::string>& folders) {
  // Told apart by path, then by file index; only folders whose indexes
  // match (or are unknown) have their identities read, which settle it.
  struct Seen {
    std::string path;
    bool indexed = false;
    uint64_t index = 0;
    bool identified = false;
    FileIdentity id;
    const FileIdentity& identity() {
      if (!identified) id = fileIdentity(path);
      identified = true;
      return id;
    }
  };
  std::vector<std::string> out;
  std::vector<Seen> seen;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    Seen next;
    next.path = folder;
    next.indexed = fileIndex(folder, next.index);
    bool same = false;
    for (Seen& earlier : seen) {
      if (win::equalFold(cleanPath(earlier.path), cleanPath(folder))) same = true;
      else if (next.indexed && earlier.indexed && next.index != earlier.index) continue;
      else same = next.identity().known && earlier.identity() == next.identity();
      if (same) break;
    }
    if (same) continue;
    out.push_back(folder);
    seen.push_back(std::move(next));
  }
  return out;
}

}  // namespace setup
