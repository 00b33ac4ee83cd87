// The questions of an interactive uninstall.
#pragma once

namespace setup {

struct uninstallAnswer {
  bool proceed = false;
  bool purge = false;
};

// Asks whether to uninstall and whether the user's data goes too. Falls back
// to two message boxes when task dialogs are unavailable; a box that fails
// counts as a refusal (first) or as keeping the data (second).
uninstallAnswer confirmUninstall();
// Reports that the product has been removed.
void uninstallDone();

}  // namespace setup
