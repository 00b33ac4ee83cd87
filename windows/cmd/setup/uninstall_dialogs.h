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
// Links the uninstall could not reach: their folder could not be looked up.
struct linksLeft {
  bool startMenu = false;
  bool desktop = false;
};

// Reports that the product has been removed; links left behind are named
// as a warning.
void uninstallDone(const linksLeft& left = {});

// Says that Rolva is not installed on this computer although its links and
// its entry are (they roam with the profile), and asks whether to remove
// only those; Cancel is the default. Falls back to a message box; a box
// that fails counts as a refusal.
bool confirmRemoveLinksAndEntry();
// Reports that the links and the entry have been removed.
void linksAndEntryRemoved();

}  // namespace setup
