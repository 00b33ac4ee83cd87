// The questions of an interactive uninstall.
#pragma once

namespace setup {

struct uninstallAnswer {
  bool proceed = false;
  bool purge = false;
};

uninstallAnswer confirmUninstall();
void uninstallDone();

}  // namespace setup
