// Placeholder until the install dialogs are built: an interactive install is declined.
#include "install_dialogs.h"

namespace setup {

installAnswer confirmInstall(const std::string&) { return {}; }
bool finishInstall(bool, bool, const std::string&) { return false; }

}  // namespace setup
