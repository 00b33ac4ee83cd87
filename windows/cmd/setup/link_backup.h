// A link file as it stood before a run wrote or removed it, kept so that a
// failed run can put it back as it found it.
#pragma once
#include <string>
#include <vector>

namespace setup {

// How the entry at a link's name is kept depends on what it is:
// - a plain file (our old link, a few kilobytes): its bytes, in memory;
// - a second name of a file (a hard link): that file keeps a second name
//   beside the link's, of the link writer's fresh form, which the start of
//   every run removes; put back, the name leads to that very file again;
// - a link (a reparse point): moved aside itself to such a name at once,
//   so that it is never replaced by bytes (Windows cannot make a second
//   name of a link itself);
// - a folder: left to the link writer, which never replaces a folder that
//   holds anything, and to the uninstall, which leaves a folder alone.
// A backup that goes without restore (the run kept its change) removes
// what it kept under the side name (drop).
struct LinkBackup {
  std::string path;
  bool existed = true;
  bool kept = false;  // bytes hold the plain file's content
  std::vector<unsigned char> bytes;
  std::string side;  // the entry kept under a fresh name beside path
  bool movedAside = false;  // ...and gone from path meanwhile

  LinkBackup() = default;
  LinkBackup(LinkBackup&& o) noexcept;
  LinkBackup& operator=(LinkBackup&& o) noexcept;
  LinkBackup(const LinkBackup&) = delete;
  LinkBackup& operator=(const LinkBackup&) = delete;
  ~LinkBackup() { drop(); }

  // Keeps what stands at `at`.
  void take(const std::string& at);
  // What stood there before stands there again, once the run changed the
  // name (`changed`; an entry moved aside goes back in any case): the kept
  // entry renamed back over whatever is there, the old bytes written back
  // as the link writer writes a link (win::WriteLinkFile), or the name
  // removed where nothing stood. What cannot be put back is logged.
  void restore(bool changed);
  // The run keeps its change: what was kept under the side name goes.
  void drop();
};

}  // namespace setup
