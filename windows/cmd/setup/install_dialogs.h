// The questions of an interactive install.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "win/error.h"

namespace setup {

struct installAnswer {
  bool proceed = false;
  bool desktop = false;
};

// Install, update or reinstall into dir, with or without desktop links.
installAnswer confirmInstall(const std::string& dir);

// Where the links are, and whether to start the program now.
// desktopFailed names the desktop links (their file names) that could not
// be written; the sentence names them.
bool finishInstall(bool desktop, bool startMenuOK, const std::string& program,
                   std::span<const std::string_view> desktopFailed = {});

// Rolva is installed but did not start (a policy or a scanner refused it):
// a warning that says why. The install itself stands.
void launchRefused(const win::Error& why);

}  // namespace setup
