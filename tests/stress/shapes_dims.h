// The dimensions of a machine shape, their values, and one shape built and
// run (shapes_build.cpp).
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace shapes {

// The flow run on the shape.
enum class Flow { Install, Update, Uninstall, Purge, count };
// A name the flows touch: the install folder, its parent, the program, the
// uninstaller, a Start-menu link, a desktop link, the local data folder.
enum class Spot { Folder, Parent, Program, Uninstaller, StartLink, DesktopLink, LocalData, count };
// What stands there.
enum class Stand {
  Ours,         // what the flow finds there of ours (before an install: our old file)
  Missing,
  UserFile,     // a file of the user's
  EmptyFolder,
  Folder,       // a folder holding a file of the user's
  FolderLink,   // a link to a folder of the user's elsewhere
  HardLink,     // a second name of a file of the user's elsewhere
  ReadOnly,     // what stands there, read-only
  Hidden,       // what stands there, hidden
  count
};
// Our registry keys.
enum class Reg {
  Ours,
  Missing,
  OthersInside,    // the entry holds a value and a subkey of another program's
  LinkAtEntry,     // the uninstall entry is a registry link to another program's key
  LinkAtAppPaths,  // the App Paths key is one
  LinkInside,      // a registry link inside the entry leads to another program's key
  count
};
// Known folders that are one folder, or a folder of ours.
enum class Known {
  Usual,
  ProgramsIsDesktop,   // the Start menu's programs folder redirected to the desktop
  DesktopIsPrograms,   // the desktop redirected to the Start menu's programs folder
  ProgramsIsFolder,    // the programs folder is the install folder
  ProgramsIsTemp,      // the programs folder is the temporary folder
  TempIsFolder,        // the temporary folder is the install folder
  ProgramsOtherDrive,  // the programs folder on another drive
  count
};
// Words in a folder's name that an interpreter could expand; a decoy empty
// folder stands where each expansion leads.
enum class Word { Plain, UserVar, BangUserVar, CaretAmp, NonBmp, Percent, count };
// TMP and TEMP.
enum class Temp { Usual, Named, Relative, NoFolder, Unset, count };
// How the run starts.
enum class Start {
  Usual,        // the setup with /S (and /D= for a first install), or the installed uninstaller /uninstall /S
  Damaged,      // (install) the setup whose payload does not fit its digest: the run fails
  NoDesktop,    // (install) /S /nodesktop
  CopyBeside,   // (uninstall) a copy of the uninstaller in a backup folder of the user's, beside files with our side names
  CopyAlone,    // (uninstall) the same, with nothing installed at all
  ShortName,    // (uninstall) the installed uninstaller by its short name, /S alone
  Distributed,  // (uninstall) Rolva-Setup.exe /uninstall /S
  Logoff,       // (uninstall) the self-deletion's interpreter ends with the session; then a later setup run
  count
};
enum class Drive { Same, Other, count };

struct Plant {
  Spot spot;
  Stand stand;
};

struct Shape {
  Flow flow = Flow::Install;
  std::vector<Plant> plants;
  Reg reg = Reg::Ours;
  Known known = Known::Usual;
  Word dirWord = Word::Plain;
  Word tempWord = Word::Plain;
  Temp temp = Temp::Usual;
  Start start = Start::Usual;
  Drive drive = Drive::Same;
};

inline constexpr char otherDrive = 'R';

std::string describe(const Shape& s);
// Every value of every dimension at least once (a fixed list).
std::vector<Shape> coveringShapes();
// The values that no shape of the list takes ("dimension=value").
std::vector<std::string> uncovered(const std::vector<Shape>& shapes);
// One combination: each dimension at its usual value about half the time.
Shape randomShape(std::mt19937_64& rng);

struct Outcome {
  std::vector<std::string> faults;
  std::vector<std::string> log;
  std::string codes;
};
// Builds the shape in a sandbox of its own (the other drive's folder is
// driveFolder), runs its flow on the real setup and judges it.
Outcome runShape(const Shape& shape, const std::string& driveFolder);

}  // namespace shapes
