// The running setup's own file, as both flows and the payload reader know it.
#pragma once
#include <string>

namespace setup {

// Full path of the running executable by its long name (a start through the
// 8.3 short name gives "uninstall.exe", not "UNINST~1.EXE"); the path as the
// loader gave it when the long name cannot be learnt; empty when the path
// itself cannot be obtained.
std::string ownPath();

// The long form of an existing path (GetLongPathNameW); path itself when
// that fails.
std::string longPathName(const std::string& path);

}  // namespace setup
