// What the install folder may be: a fact both flows share.
#pragma once
#include <string>

#include "win/error.h"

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
bool mayRemoveInstallFolder(const std::string& dir);
// Removes the install folder itself: only a real folder (not a link, not a
// file), only when it is empty, and only when mayRemoveInstallFolder allows
// it. The one place where the install folder is removed.
[[nodiscard]] win::Error removeInstallFolder(const std::string& dir);

}  // namespace setup
