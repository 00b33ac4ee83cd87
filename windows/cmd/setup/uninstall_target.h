// What an uninstall acts on: the installation it finds, and the running
// uninstaller's own file in it.
#pragma once
#include <string>

#include "fs.h"

namespace setup {

// What the uninstall acts on.
struct Installation {
  bool found = false;         // registered, or an uninstaller in an install folder
  std::string dir;            // the install folder; empty: no folder is touched
  bool registration = false;  // the registration and the links are this installation's (or no one's)
  // Registered, but nothing of the product stands on this computer (a
  // roaming profile): only the links and the entry are the run's.
  bool elsewhere = false;
  // The program that an interrupted uninstall set aside in dir, under a name
  // only a run of ours gives: what proves an unregistered folder ours.
  std::string proof;
};

inline constexpr const char* notInstalled = "Rolva не установлен для этого пользователя";

// The installation an uninstaller in an install folder belongs to is that
// folder, wherever the registration points (the user may have moved the
// folder). The registration and the links go with it unless the
// registration names another folder where the program stands: that
// installation keeps them. Any
// other run acts on the registration: its folder when it can serve as one
// (else no file is touched), the entry and the links in any case, also when
// the entry names no folder at all. Where that folder holds neither the
// program nor the uninstaller and the run is not from it, Rolva is not
// installed on this computer: the registration and the links roam with the
// profile from the computer it is installed on (or the folder was removed
// by hand), and they are all the run may remove. `quiet`: nothing is logged
// (the first look of an interactive run, before the user is asked).
Installation findInstallation(const std::string& exePath, bool quiet);

// Where the running uninstaller's own file stands now in dir, found by its
// identity (taken when the run started): at its own path, or at a side name
// that an update moved it to meanwhile. Empty when it is not in dir.
std::string ownFileIn(const std::string& dir, const std::string& exePath, const FileIdentity& self);

}  // namespace setup
