// The command line.
#pragma once
#include <string>
#include <vector>

namespace setup {

struct options {
  bool silent = false;
  bool uninstall = false;
  bool noDesktop = false;
  bool run = false;
  bool purge = false;
  std::string dir;
};

// Never fails: every argument matches one switch or is ignored.
options parseArgs(const std::vector<std::string>& args, const std::string& exePath);

// The last element of a path: after the last "\" or "/" and after a drive
// prefix such as "C:"; "." for an empty path.
std::string baseName(const std::string& path);

// Equal ignoring case (Unicode simple case folding).
bool equalFold(const std::string& a, const std::string& b);

}  // namespace setup
