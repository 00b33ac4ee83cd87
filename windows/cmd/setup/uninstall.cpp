#include "uninstall.h"

#include <windows.h>

#include <vector>

#include "close_app.h"
#include "constants.h"
#include "flow_steps.h"
#include "fs.h"
#include "install_folder.h"
#include "leftovers.h"
#include "log.h"
#include "options.h"
#include "path.h"
#include "run_guard.h"
#include "self_delete.h"
#include "uninstall_dialogs.h"
#include "uninstall_steps.h"
#include "uninstall_target.h"

namespace setup {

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

// Removes a data folder. One that is the install folder, or holds it, keeps
// the folders on the way to it and, in it, the running uninstaller (own):
// the last step of the uninstall removes those, the folder once it is
// empty. Everything else in it goes, as the user asked.
void removeDataFolder(const std::string& data, const std::string& dir, const std::string& own) {
  std::vector<std::string> way;  // below data, down to the install folder
  bool holds = false;
  const FileIdentity id = dir.empty() ? FileIdentity() : fileIdentity(data);
  for (std::string p = dir; id.known && !holds;) {
    holds = fileIdentity(p) == id;
    if (holds) break;
    way.insert(way.begin(), p);
    const std::string parent = dirName(p);
    if (parent == p || parent == "." || parent.empty()) break;
    p = parent;
  }
  if (!holds) {
    removeAllRetry(data);
    return;
  }
  logf("data folder %s holds the install folder: the folders on the way to it stay", data);
  std::string folder = data;
  for (size_t level = 0;; ++level) {
    std::vector<std::string> names;
    if (listDir(folder, names)) return;
    std::string next;
    for (const std::string& name : names) {
      const std::string path = joinPath(folder, name);
      if (level < way.size() && sameFile(path, way[level])) {
        next = path;
        continue;
      }
      if (level == way.size() && !own.empty() && sameFile(path, own)) continue;
      removeAllRetry(path);
    }
    if (level == way.size() || next.empty()) return;
    folder = next;
  }
}

// The user's data folders, %AppData%\Rolva and %LocalAppData%\Rolva, as
// the user asked. Each folder once, though both variables name one; a data
// folder that is the install folder, or holds it, keeps the way to it and
// the running uninstaller (own), which go in the last step.
void removeDataFolders(const std::string& dir, const std::string& own) {
  std::vector<std::string> data;
  for (const char* var : {"AppData", "LocalAppData"}) {
    std::string base = getEnv(var);
    if (base.empty()) continue;
    // A relative value would name a folder the current folder decides.
    if (!isFullyQualified(base)) {
      logf("data folder skipped: %%%s%% is not a full path (%q)", var, base);
      continue;
    }
    data.push_back(joinPath(base, std::string(productName)));
  }
  for (const std::string& folder : distinctFolders(data)) removeDataFolder(folder, dir, own);
}

}  // namespace

win::Error uninstall(const options& opts, const std::string& exePath) {
  // One run at a time while the machine changes: a silent run waits for
  // another at once, an interactive one once the user has said yes.
  RunGuard guard;
  if (opts.silent) {
    if (win::Error err = guard.take()) return err;
  }
  // The running file, by identity: once the user has said yes, an update
  // that ran meanwhile may have put its own uninstaller at this path.
  FileIdentity self;
  if (exePath.empty() || identityOf(exePath, self)) self = {};
  Installation found = findInstallation(exePath, !opts.silent);
  if (!found.found) return win::Error::New(notInstalled);
  // The folders that are never removed are looked up meanwhile: the last
  // step, which removes the emptied install folder, needs them.
  ProtectedFolders::forRun().prefetch(found.dir);
  struct Settle {
    ~Settle() { ProtectedFolders::forRun().settle(); }
  } settle;

  bool purge = opts.purge;
  if (!opts.silent) {
    const bool linksOnly = found.elsewhere;
    if (linksOnly) {
      if (!confirmRemoveLinksAndEntry()) return errCancelled;
    } else {
      uninstallAnswer answer = confirmUninstall();
      if (!answer.proceed) return errCancelled;
      purge = answer.purge;
    }
    if (win::Error err = guard.take(GuardWait{"Удаление Rolva", "Другая установка или удаление Rolva ещё не "
                                                               "завершены. Удаление подождёт их окончания не дольше "
                                                               "минуты."}))
      return err;
    // Another run may have moved or removed the installation meanwhile.
    found = findInstallation(exePath, false);
    if (!found.found) return win::Error::New(notInstalled);
    // Asked about the links and the entry only: an install that put Rolva
    // on this computer meanwhile is not removed without its own question.
    if (linksOnly && !found.elsewhere)
      return win::Error::New("Rolva тем временем установлен на этот компьютер — ничего не удалено, запустите удаление ещё раз");
  }
  // The data folders roam with the profile too: they serve the computer
  // where Rolva is installed.
  if (found.elsewhere) purge = false;
  const std::string& dir = found.dir;
  if (dir.empty()) {
    logf("uninstall without an install folder, with data: %v", purge);
  } else {
    logf("uninstall from %s, with data: %v", dir, purge);
  }
  // The leftovers in the install folder go with the program, once the
  // checks have passed; a failed run leaves the folder as it found it.
  sweepLeftovers({}, self);

  // The changes, in order. The program and the links go first, and only
  // when each of them can: until the registration is gone nothing is lost,
  // and a failure puts back what went (a step that fails has put back what
  // it changed itself; the journal then undoes the steps before it, newest
  // first). A run that ends there leaves the registration and the
  // uninstaller, and the user can run it again. From the registration's
  // removal on, the uninstall only goes forward.
  //
  //   step                  changes                              a failure later on      flush
  //   checkAllRemovable     nothing                              -                       -
  //   closeApp              closes the running program           -                       -
  //   aside.move            the program renamed to a side name   moves it back           -
  //   links.remove          the links, each kept as it goes      puts each back          -
  //   unregister            the uninstall entry, App Paths       (only goes forward)     the registry, after it
  //   then: the leftovers, the data folders (with /purge), the uninstaller and the folder
  const std::string program = dir.empty() ? std::string() : programPath(dir);
  linksLeft left;
  std::vector<std::string> linkDirs;
  if (found.registration) linkDirs = linkFolders(left);
  Journal journal;
  ProgramAside aside{program, {}};
  RemovedLinks links;
  if (win::Error err = checkAllRemovable(program, linkDirs)) return err;
  if (win::Error err = closeApp()) return err;
  const std::string own = ownFileIn(dir, exePath, self);
  if (win::Error err = aside.move(journal)) return journal.undo(err);
  if (found.registration) {
    if (win::Error err = links.remove(linkDirs, journal)) return journal.undo(err);
    if (win::Error err = unregister()) return journal.undo(err);
  }
  journal.keep();

  const std::string proof = !aside.path.empty() ? aside.path : found.proof;
  removeEarlierLeftovers(dir, own, proof);
  if (purge) removeDataFolders(dir, own);
  logLine("uninstalled");

  // The running uninstaller leaves its folder now, while the run still
  // holds the lock, and the folder goes. The interpreter that deletes the
  // file starts once the last dialog has closed: nothing runs while the
  // user reads it, and a run that ends before (a log-off) leaves what the
  // next run's sweep removes.
  SelfDeletion pending = leaveInstallFolder(dir, own, proof);
  if (pending.startNow || opts.silent) startSelfDeletion(pending);
  // The uninstaller's removal is arranged: another run may go on (and write
  // a new uninstaller) while the user reads the last dialog.
  guard.release();
  if (!opts.silent) found.elsewhere ? linksAndEntryRemoved() : uninstallDone(left);
  startSelfDeletion(pending);
  return {};
}

}  // namespace setup
