// What the install folder may be: a fact both flows share.
#pragma once
#include <string>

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

}  // namespace setup
