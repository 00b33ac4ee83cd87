// A link file as it stood before a run wrote or removed it, kept in memory
// so that a failed run can put it back.
#pragma once
#include <string>
#include <vector>

namespace setup {

// Only a file is kept (a link is a few kilobytes): a folder or a link at
// that name is left to the link writer, which never replaces them, and to
// the uninstall, which leaves a folder alone.
struct LinkBackup {
  std::string path;
  bool existed = true;
  bool kept = false;
  std::vector<unsigned char> bytes;

  // Reads what stands at `at`.
  void take(const std::string& at);
  // What stood there before stands there again, once the run changed the
  // name (`changed`): the old link written back (under a fresh name of the
  // link writer's form with the number 0, which the writer never gives, and
  // renamed over whatever is there), or the name removed where nothing
  // stood. What cannot be put back is logged.
  void restore(bool changed);
};

}  // namespace setup
