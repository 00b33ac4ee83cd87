#include "leftovers.h"

#include <windows.h>
#include <knownfolders.h>

#include <algorithm>

#include "constants.h"
#include "fs.h"
#include "known_folders.h"
#include "log.h"
#include "path.h"
#include "replace_file.h"
#include "run_guard.h"
#include "install_folder.h"
#include "self_delete.h"
#include "win/handle.h"

namespace setup {

namespace {

// Whether a process with that id still runs. An id that Windows gave again
// to another process counts as running: the file then waits for a later run.
bool processRuns(unsigned long pid) {
  win::Handle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
  return WaitForSingleObject(p.Get(), 0) == WAIT_TIMEOUT;
}

// Removes one leftover; a file, or a link itself, never a real folder.
void removeLeftover(const std::string& path, const FileIdentity& keep) {
  EntryKind kind;
  if (entryKind(path, kind) || kind == EntryKind::missing || kind == EntryKind::folder) return;
  FileIdentity id;
  if (keep.known && !identityOf(path, id) && id == keep) return;
  if (win::Error err = removePath(path)) {
    if (!isNotExist(err)) logf("leftover kept %s: %v", path, err);
    return;
  }
  logf("removed leftover %s", path);
}

}  // namespace

std::vector<std::string> folderLeftovers(const std::string& dir) {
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

bool isLinkTempName(const std::string& name, const std::string& link) {
  std::string rest = name;
  const std::string setAside = ".tmp.old";
  if (rest.size() > setAside.size() && rest.compare(rest.size() - setAside.size(), setAside.size(), setAside) == 0)
    rest.resize(rest.size() - 4);
  const std::string tail = ".tmp";
  if (rest.size() <= link.size() + 1 + tail.size() || rest.compare(0, link.size(), link) != 0 ||
      rest[link.size()] != '.' || rest.compare(rest.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string mid = rest.substr(link.size() + 1, rest.size() - link.size() - 1 - tail.size());
  const size_t dash = mid.find('-');
  return dash != std::string::npos && allDigits(mid.substr(0, dash)) && allDigits(mid.substr(dash + 1));
}

void sweepLeftovers(const std::string& dir, const FileIdentity& keep) {
  EntryKind kind;
  if (!dir.empty() && !entryKind(dir, kind) && kind == EntryKind::folder) {
    std::vector<std::string> present;
    if (!listDir(dir, present)) {
      for (const std::string& name : folderLeftovers(dir))
        if (hasName(present, name)) removeLeftover(joinPath(dir, name), keep);
    }
  }

  for (const GUID* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    const std::string folder = knownFolder(*id);
    std::vector<std::string> names;
    if (folder.empty() || listDir(folder, names)) continue;
    for (const std::string& name : names)
      for (const shortcutSpec& s : shortcuts)
        if (isLinkTempName(name, std::string(s.Name))) removeLeftover(joinPath(folder, name), keep);
  }

  sweepSelfDeletions(keep);
}

namespace {

// What one record of an ended run's self-deletion names: the moved-out
// uninstaller beside the install folder or in it (only the file of the
// recorded identity, under the run's own name), then the install folder
// while it is the recorded one and empty. The record goes once nothing it
// names is left.
void sweepRecord(const std::string& record, unsigned long pid, uint64_t tick, const FileIdentity& keep) {
  SelfDeletionRecord r;
  if (readSelfDeletionRecord(record, r)) {
    const std::string name = movedOutName(pid, tick);
    for (const std::string& place : {dirName(r.folder), r.folder}) {
      const std::string path = joinPath(place, name);
      FileIdentity id;
      if (!r.fileId.known || identityOf(path, id) || !(id == r.fileId)) continue;
      removeLeftover(path, keep);
      if (!statPath(path)) return;  // still there: the record stays for a later run
    }
    EntryKind kind;
    std::vector<std::string> inside;
    // The program that run set aside, under a name only a run of ours
    // gives, in the folder of the recorded identity, once no uninstaller
    // stands there: while one does, it proves the folder ours, and that
    // uninstaller finishes the job when run again.
    if (r.folderId.known && !entryKind(r.folder, kind) && kind == EntryKind::folder &&
        fileIdentity(r.folder) == r.folderId &&
        isNotExist(statPath(uninstallerPath(r.folder))) && !listDir(r.folder, inside)) {
      for (const std::string& n : inside)
        if (isUniqueSideName(n, std::string(exeName))) removeLeftover(joinPath(r.folder, n), keep);
      inside.clear();
    }
    if (r.folderId.known && !entryKind(r.folder, kind) && kind == EntryKind::folder &&
        fileIdentity(r.folder) == r.folderId && !listDir(r.folder, inside) && inside.empty()) {
      if (win::Error err = removeInstallFolder(r.folder); err && !isNotExist(err)) {
        logf("leftover kept %s: %v", r.folder, err);
        return;
      }
      if (statPath(r.folder)) logf("removed leftover %s", r.folder);
    }
  }
  removeLeftover(record, keep);
}

}  // namespace

void sweepSelfDeletions(const FileIdentity& keep) {
  const std::string temp = tempDir();
  std::vector<std::string> names;
  if (temp.empty() || listDir(temp, names)) return;
  for (const std::string& name : names) {
    unsigned long pid = 0;
    if (isMovedOutName(name, pid) && pid != GetCurrentProcessId() && !processRuns(pid))
      removeLeftover(joinPath(temp, name), keep);
  }
  for (const std::string& name : names) {
    unsigned long pid = 0;
    uint64_t tick = 0;
    if (isRecordName(name, pid, &tick) && pid != GetCurrentProcessId() && !processRuns(pid))
      sweepRecord(joinPath(temp, name), pid, tick, keep);
  }
}

void sweepEndedRuns() {
  // Under the run lock, and only when no other run holds it: a run at work
  // may be writing into a folder that a record names.
  RunGuard guard;
  if (guard.take(0)) return;
  sweepSelfDeletions();
}

}  // namespace setup
