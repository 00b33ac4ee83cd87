// Removing the uninstaller and its folder after the process has exited.
#pragma once
#include <string>

namespace setup {

void deleteAfterExit(const std::string& uninstaller, const std::string& folder);

}  // namespace setup
