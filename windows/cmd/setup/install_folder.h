// What the install folder may be: a fact both flows share.
#pragma once
#include <string>
#include <vector>

#include "fs.h"

#include "win/error.h"
#include "win/handle.h"

namespace setup {

// Why dir cannot serve as the install folder; empty when it can: a fully
// qualified path where nothing stands yet or a real folder stands (not a
// file, not a link). The reason is a short English phrase for the log.
std::string whyNotInstallFolder(const std::string& dir);

// The registered install folder when it can serve as one. When it cannot,
// empty, and unless `quiet` the log says why: "install folder ignored: %q:
// <reason>". Empty too when nothing is registered; `registered` tells the two
// apart.
std::string usableInstalledDir(bool& registered, bool quiet = false);

// The longest path the product makes in an install folder: the side name of
// a replaced uninstaller, "uninstall.exe.old-" and 19 digits.
std::string longestProductPath(const std::string& dir);
// True when every path the product makes in dir (and the links' working
// folder, dir itself) stays within MAX_PATH, as Explorer, the Start menu and
// the list of installed applications need.
bool fitsShellPaths(const std::string& dir);

// Whether the setup may remove dir as its install folder: false when dir is,
// by identity (a short name, another letter case or a second path to it
// counts), the user's profile, a known folder of the shell (Desktop,
// Documents, the user's program files, the data folders, the Start menu,
// ...), the default install root (%LOCALAPPDATA%\Programs) or the
// temporary folder. Such a folder is never one the setup made.
// The folders are looked up once a run (ProtectedFolders::forRun), and
// compared by path first: only those that may lie on dir's volume are
// opened, each once a run, so that a folder redirected to a share that is
// offline stalls nothing; and by file index before identity, so that only a
// folder with dir's index has its identity read.
bool mayRemoveInstallFolder(const std::string& dir);

// The folders mayRemoveInstallFolder protects, looked up at the first use.
class ProtectedFolders {
 public:
  // The run's own: looked up once, whatever asks.
  static ProtectedFolders& forRun();
  // Starts looking them up on a thread of their own, so that the lookups
  // (a few dozen registry reads) overlap the run's other work, and opening
  // for their file indexes those that may lie on the volume of `dir`, the
  // folder to be checked later, when given; the first mayRemove waits for
  // them. Without a thread, mayRemove does it all.
  void prefetch(const std::string& dir = {});
  // Waits for the lookups that prefetch started, if any: a run ends with
  // no thread of its own still at work.
  void settle() { lookup_.Join(); }
  // Whether dir, an existing folder, is none of them.
  bool mayRemove(const std::string& dir);

 private:
  struct Folder {
    std::string path;    // full, cleaned
    std::string volume;  // told from the path (empty: unknown)
    bool opened = false;  // its file index asked for
    bool indexed = false;
    uint64_t index = 0;
    bool identified = false;  // its identity asked for
    FileIdentity id;
  };
  void list();
  void lookUp();
  // Whether f may lie on one of `volumes` (an empty one: any volume), by
  // the paths' text.
  static bool mayLieOn(const Folder& f, const std::string (&volumes)[2]);
  // Opens for its file index, once a run, each folder that may lie on one
  // of `volumes`.
  void index(const std::string (&volumes)[2]);
  static unsigned long __stdcall listOnThread(void* self);
  win::Threads lookup_;
  bool listed_ = false;
  std::string prefetchFor_;  // the folder whose volume's folders the lookup thread opens
  std::vector<Folder> folders_;
};
// Removes the install folder itself: only a real folder (not a link, not a
// file), only when it is empty, and only when mayRemoveInstallFolder allows
// it. The one place where the install folder is removed.
[[nodiscard]] win::Error removeInstallFolder(const std::string& dir);

}  // namespace setup
