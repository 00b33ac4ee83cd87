// The questions of an interactive install.
#pragma once
#include <string>

namespace setup {

struct installAnswer {
  bool proceed = false;
  bool desktop = false;
};

// Install, update or reinstall into dir, with or without desktop links.
installAnswer confirmInstall(const std::string& dir);

// Where the links are, and whether to start the program now. With
// desktopFailed, the desktop links that could not be written are named.
bool finishInstall(bool desktop, bool startMenuOK, const std::string& program, bool desktopFailed = false);

}  // namespace setup
