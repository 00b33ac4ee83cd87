// The machine state as data, and one checker over every run.
//
// A row says what stands at the names the setup writes or removes before a
// run, the environment it runs in, what runs beside it, and which run it is
// (install, update, /uninstall /S, /uninstall /S /purge, or two of them
// started together). Every row runs the real executables under Wine in a
// sandbox of its own, and one checker states what every run keeps:
//   - nothing outside the product's own names changes, byte for byte: the
//     files of the sandbox (the user's files that links and second names
//     lead to, the data roots, the temporary folder, the current folder)
//     and of the profile's Start menu and desktop, and every key and value
//     under HKEY_CURRENT_USER but the product's two keys;
//   - exit 0 means that the end state the run reports holds when it exits:
//     after an install the program, the uninstaller, the registration and
//     the links stand (a desktop link the log says could not be written
//     excepted: every Start-menu link stands); after an uninstall none of
//     them does; and nothing that an interrupted run of ours left (a row's
//     leftovers) stands any more;
//   - exit 1 means that the state the run found is intact, and the run's
//     log ends with its error line;
//   - no other exit code in a silent run, and every run ends within a
//     bounded time;
//   - of two runs started together, the last one to exit 0 decides which
//     end state must hold;
//   - a row may demand exit 0, where an exit 1 would leave a state that no
//     later run repairs.
// New cases are rows.
//
// How each state is shown under Wine: Wine 8 makes no links of its own. A
// link to a folder is a Unix symbolic link (makeLink), which Wine lists as a
// reparse point; a second name of a file is a hard link (CreateHardLinkW).
// A link to a file cannot be shown: Wine lists it as a plain file and, asked
// to delete or rename it, acts on the file it points at; those states are
// left to the in-process tests of the file helpers (tests/unit). So are the
// states no silent run reaches: what an interactive run does before its
// confirmation, and a log whose lock fails for a reason other than a
// conflict.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "state_checker.h"
#include "testutil.h"
#include "win/utf16.h"

#include <tlhelp32.h>

using namespace testutil;

namespace {

const char* const uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* const appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
const char* const linkNames[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
const DWORD runTimeoutMs = 90000;
// The uninstaller goes a second or so after its exit (a command interpreter
// deletes it), within a few passes of its loop.
const DWORD selfDeleteWaitMs = 15000;

// ---- the table ---------------------------------------------------------------

// The names the setup writes or removes.
enum class Name {
  Program,          // <folder>\Rolva.exe
  Uninstaller,      // <folder>\uninstall.exe
  ProgramNew,       // Rolva.exe.new
  UninstallerNew,   // uninstall.exe.new
  ProgramOld,       // Rolva.exe.old
  UninstallerOld,   // uninstall.exe.old
  StartLink,        // Start menu\Programs\Rolva.lnk
  StartAdminLink,   // Start menu\Programs\Rolva — Админка.lnk
  DesktopLink,      // Desktop\Rolva.lnk
  DesktopAdminLink, // Desktop\Rolva — Админка.lnk
  Log,              // %TEMP%\rolva-setup.log
  Folder,           // the install folder
  Registered,       // what the registration names as the install folder (InstallLocation)
  RoamingData,      // %AppData%\Rolva
  LocalData,        // %LocalAppData%\Rolva
  // What an interrupted run of ours leaves (the names every run sweeps):
  StartLinkTemp,    // Start menu\Programs\Rolva.lnk.4242-1.tmp, the link writer's fresh name
  DesktopLinkTemp,  // Desktop\Rolva — Админка.lnk.4242-2.tmp
  ProgramOldN,      // Rolva.exe.old-3
  ProgramAside,     // Rolva.exe.old-1766000000000000001, the program an uninstall set aside under a name of its own
  UninstallerOldN,  // uninstall.exe.old-1766000000000000000, an in-place self-deletion's side name
  MovedOut,         // %TEMP%\rolva-uninstall-4294967292-1.tmp, a moved-out uninstaller whose run has ended
  StartMenu,        // Start menu\Programs itself
};

// What stands at a name.
enum class At {
  Missing,
  File,            // a file of the user's
  Folder,          // a folder holding a file of the user's
  FolderLink,      // a link to a folder elsewhere that holds a file of the user's
  SecondName,      // a second name (hard link) of a file of the user's elsewhere
  ReadOnly,        // what stands there, made read-only
  ReadOnlySecondName,
  Held,            // what stands there, held open without delete sharing for the whole run
  Relative,        // (Registered) a relative path, whose folder below the current one holds decoys
  ExpandSz,        // (Registered) the folder as REG_EXPAND_SZ, through %LocalAppData%
  Elsewhere,       // (Registered) a folder that does not exist: the user moved the install folder away
  Empty,           // (Registered) an entry whose InstallLocation is empty; the folder is gone
  NotText,         // (Registered) an entry whose InstallLocation is a number; the folder is gone
  NoValue,         // (Registered) an entry without InstallLocation; the folder is gone
  WithSubkey,      // (Registered) the entry and the App Paths key each hold a subkey
};

struct Plant {
  Name name;
  At at;
};

enum class Run {
  Install,               // Rolva-Setup.exe /S, on a machine without Rolva
  Update,                // Rolva-Setup.exe /S over an installation of a previous version
  Uninstall,             // <folder>\uninstall.exe /uninstall /S
  Purge,                 // <folder>\uninstall.exe /uninstall /S /purge
  InstallWithUninstall,  // an update and an uninstall started together
  UninstallThenInstall,  // an uninstall, and an install started shortly after it
  UninstallThenUpdate,   // an uninstall, and an update without /D= started shortly after it
  TwoInstalls,           // two first installs started together
};

enum class Env {
  Usual,
  TempRelative,          // TMP and TEMP relative
  TempMissing,           // TMP and TEMP fully qualified, of a folder that does not exist
  TempUnset,             // TMP and TEMP unset, the profile folder relative
  LocalAppDataRelative,  // LOCALAPPDATA relative, and no /D= switch
  TempFolderLink,        // TMP and TEMP a link to the sandbox's temporary folder
};

enum class Start {
  Usual,
  ShortName,  // the uninstaller started by its short (8.3) name, without switches but /S
  Damaged,    // the setup whose payload does not fit its digest
  BrokenDir,  // /D= with line breaks and a line of the log's own form
  Distributed,  // the uninstall run by Rolva-Setup.exe /uninstall /S, not by the installed uninstaller
};

struct Row {
  const char* id;
  Run run;
  std::vector<Plant> plants;
  Env env = Env::Usual;
  bool rolvaRuns = false;  // the installed Rolva runs beside the setup
  Start start = Start::Usual;
  bool mustSucceed = false;  // the run must exit 0: an exit 1 would leave the machine unrepaired
};

const Row rows[] = {
    // First installs.
    {"Install", Run::Install, {}},
    {"InstallStartLinkSecondName", Run::Install, {{Name::StartLink, At::SecondName}}},
    {"InstallDesktopLinkSecondName", Run::Install, {{Name::DesktopAdminLink, At::SecondName}}},
    {"InstallStartLinkFolderLink", Run::Install, {{Name::StartAdminLink, At::FolderLink}}},
    {"InstallLogSecondName", Run::Install, {{Name::Log, At::SecondName}}},
    {"InstallNewNamesSecondNames", Run::Install,
     {{Name::ProgramNew, At::SecondName}, {Name::UninstallerNew, At::SecondName}}},
    {"InstallFolderIsFolderLink", Run::Install, {{Name::Folder, At::FolderLink}}},
    {"InstallFolderIsFile", Run::Install, {{Name::Folder, At::File}}},
    {"InstallDirWithLineBreaks", Run::Install, {}, Env::Usual, false, Start::BrokenDir},
    {"InstallDamagedPayload", Run::Install, {}, Env::Usual, false, Start::Damaged},
    {"InstallLocalAppDataRelative", Run::Install, {}, Env::LocalAppDataRelative},
    {"InstallTempRelative", Run::Install, {}, Env::TempRelative},
    // Updates over a previous version.
    {"UpdateRolvaRuns", Run::Update, {}, Env::Usual, true},
    {"UpdateDamagedPayloadRolvaRuns", Run::Update, {}, Env::Usual, true, Start::Damaged},
    {"UpdateProgramHeld", Run::Update, {{Name::Program, At::Held}}},
    {"UpdateUninstallerHeld", Run::Update, {{Name::Uninstaller, At::Held}}},
    {"UpdateOldNameReadOnlySecondName", Run::Update, {{Name::ProgramOld, At::ReadOnlySecondName}}},
    {"UpdateDesktopLinkIsFolder", Run::Update, {{Name::DesktopLink, At::Folder}}},
    {"UpdateTempMissing", Run::Update, {}, Env::TempMissing},
    // Uninstalls.
    {"Uninstall", Run::Uninstall, {}},
    {"UninstallRolvaRuns", Run::Uninstall, {}, Env::Usual, true},
    // (Wine starts a program under the long form of the name it is given,
    // so that only Windows can show this row failing.)
    {"UninstallByShortName", Run::Uninstall, {}, Env::Usual, false, Start::ShortName},
    {"UninstallRegisteredFolderIsFile", Run::Uninstall, {{Name::Registered, At::File}}, Env::Usual, false,
     Start::Distributed},
    {"UninstallRegisteredFolderRelative", Run::Uninstall, {{Name::Registered, At::Relative}}, Env::Usual, false,
     Start::Distributed},
    {"UninstallProgramHeld", Run::Uninstall, {{Name::Program, At::Held}}},
    {"UninstallStartLinkHeld", Run::Uninstall, {{Name::StartLink, At::Held}}},
    {"UninstallOldNameFolderLink", Run::Uninstall, {{Name::UninstallerOld, At::FolderLink}}},
    {"UninstallReadOnly", Run::Uninstall, {{Name::Program, At::ReadOnly}, {Name::Uninstaller, At::ReadOnly}}},
    {"UninstallTempMissing", Run::Uninstall, {}, Env::TempMissing},
    {"UninstallTempUnset", Run::Uninstall, {}, Env::TempUnset},
    // Uninstalls with the user's data.
    {"PurgeDataFolderLinks", Run::Purge,
     {{Name::RoamingData, At::FolderLink}, {Name::LocalData, At::SecondName}}},
    {"PurgeDataHeld", Run::Purge, {{Name::RoamingData, At::Folder}, {Name::LocalData, At::Held}}},
    // Two runs at once.
    {"InstallWithUninstall", Run::InstallWithUninstall, {}},
    {"UninstallThenInstall", Run::UninstallThenInstall, {}},
    {"UninstallThenUpdate", Run::UninstallThenUpdate, {}},
    {"TwoInstalls", Run::TwoInstalls, {}},
    // What interrupted runs left, which the next run removes.
    {"InstallAfterInterruptedLinks", Run::Install,
     {{Name::StartLinkTemp, At::File}, {Name::DesktopLinkTemp, At::File}, {Name::MovedOut, At::File}}},
    {"UpdateAfterInterruptedUpdate", Run::Update,
     {{Name::ProgramNew, At::File}, {Name::ProgramOldN, At::File}, {Name::UninstallerOldN, At::File}}},
    {"UninstallAfterInterruptedLinks", Run::Uninstall, {{Name::StartLinkTemp, At::File}, {Name::MovedOut, At::File}}},
    // (an uninstall that was interrupted once the links and the registration had gone: the program it set
    // aside under a name of its own still stands beside the uninstaller, and proves the folder ours)
    {"UninstallStrandedUninstaller", Run::Uninstall,
     {{Name::Program, At::Missing}, {Name::ProgramAside, At::File}, {Name::ProgramOldN, At::File},
      {Name::StartLink, At::Missing}, {Name::StartAdminLink, At::Missing}, {Name::DesktopLink, At::Missing},
      {Name::DesktopAdminLink, At::Missing}, {Name::Registered, At::Missing}},
     Env::Usual, false, Start::Usual, true},
    // (an uninstaller beside no registration and nothing that proves its folder ours: no installation)
    {"UninstallLoneUninstaller", Run::Uninstall,
     {{Name::Program, At::Missing}, {Name::ProgramOldN, At::File}, {Name::StartLink, At::Missing},
      {Name::StartAdminLink, At::Missing}, {Name::DesktopLink, At::Missing}, {Name::DesktopAdminLink, At::Missing},
      {Name::Registered, At::Missing}}},
    // The self-deletion in place, and an install right after it.
    {"UninstallInPlaceThenInstall", Run::UninstallThenInstall, {}, Env::TempFolderLink},
    // Registry shapes.
    {"UpdateRegisteredExpandSz", Run::Update, {{Name::Registered, At::ExpandSz}}},
    {"UninstallFolderMovedAway", Run::Uninstall, {{Name::Registered, At::Elsewhere}}},
    {"UninstallRegisteredEmpty", Run::Uninstall, {{Name::Registered, At::Empty}}, Env::Usual, false,
     Start::Distributed, true},
    {"UninstallRegisteredNotText", Run::Uninstall, {{Name::Registered, At::NotText}}, Env::Usual, false,
     Start::Distributed, true},
    {"UninstallRegisteredNoValue", Run::Uninstall, {{Name::Registered, At::NoValue}}, Env::Usual, false,
     Start::Distributed, true},
    {"UninstallKeysWithSubkeys", Run::Uninstall, {{Name::Registered, At::WithSubkey}}},
    // Shell folders.
    {"InstallStartMenuMissing", Run::Install, {{Name::StartMenu, At::Missing}}},
    {"UpdateStartLinkIsFolder", Run::Update, {{Name::StartLink, At::Folder}}},
    // A check that fails leaves the running Rolva running.
    {"UpdateUninstallerHeldRolvaRuns", Run::Update, {{Name::Uninstaller, At::Held}}, Env::Usual, true},
    {"UninstallStartLinkHeldRolvaRuns", Run::Uninstall, {{Name::StartLink, At::Held}}, Env::Usual, true},
};

// A row shows as its name in the test's messages.
void PrintTo(const Row& row, std::ostream* os) { *os << row.id; }

// ---- one row's sandbox --------------------------------------------------------

std::string getenvOr(const std::string& name) {
  wchar_t buf[2048];
  DWORD n = GetEnvironmentVariableW(win::Utf16(name), buf, 2048);
  return n && n < 2048 ? win::fromUtf16(std::wstring_view(buf, n)) : std::string();
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

std::string lastName(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// The link writer's fresh name for one of the product's links:
// "<link>.<digits>-<digits>.tmp".
bool isLinkTemp(const std::string& name) {
  const std::regex fresh(R"(\.\d+-\d+\.tmp)");
  for (const char* link : linkNames)
    if (startsWith(name, link) && std::regex_match(name.substr(std::string(link).size()), fresh)) return true;
  return false;
}

// What an interrupted run of ours leaves: gone once a run has succeeded.
bool isDebris(Name n) {
  return n == Name::StartLinkTemp || n == Name::DesktopLinkTemp || n == Name::ProgramOldN || n == Name::ProgramAside ||
         n == Name::UninstallerOldN || n == Name::MovedOut || n == Name::ProgramNew || n == Name::UninstallerNew;
}

// One run of the setup, started and waited for.
struct Started {
  const char* what;  // "install" or "uninstall"
  Child child;
  int code = -1;     // -1: did not end in time
  uint64_t exitMs = 0;
};

class Sandbox {
 public:
  explicit Sandbox(const Row& row, const statecheck::Layout& layout = {})
      : row_(row), layout_(layout), programs_(programsDir()), desktop_(desktopDir()) {
    base_ = scratchDir("table");
    for (const char* sub : {"\\temp", "\\roaming", "\\local", "\\cwd", "\\elsewhere", "\\app"})
      CreateDirectoryW(win::Utf16(base_ + sub), nullptr);
    const std::string& d = layout_.dir;
    dir_ = d.empty() ? base_ + "\\app\\Rolva" : d.size() > 1 && d[1] == ':' ? d : base_ + "\\" + d;
    if (!layout_.tempFolder.empty()) CreateDirectoryW(win::Utf16(temp()), nullptr);
    writeText(base_ + "\\elsewhere\\beside.txt", "a file of the user's that nothing leads to");
  }
  ~Sandbox() {
    removeTree(base_);
    if (!programsAside_.empty()) {
      removeTree(programs_);
      MoveFileW(win::Utf16(programsAside_), win::Utf16(programs_));
    }
  }

  const Row& row_;
  const statecheck::Layout layout_;
  const std::string programs_, desktop_;
  std::string base_, dir_;
  std::string folderLinkTarget_;  // where the install folder leads, when it is a link
  std::string programsAside_;     // where the Start menu's programs folder waits, when the row removes it
  std::vector<std::unique_ptr<HeldFor>> held_;
  Child rolva_;

  std::string temp() const {
    const std::string& t = layout_.tempFolder;
    return t.empty() ? base_ + "\\temp" : t.size() > 1 && t[1] == ':' ? t : base_ + "\\" + t;
  }
  std::string cwd() const { return base_ + "\\cwd"; }
  std::string roaming() const { return base_ + "\\roaming"; }
  std::string local() const { return base_ + "\\local"; }

  std::string path(Name n) const {
    switch (n) {
      case Name::Program: return dir_ + "\\Rolva.exe";
      case Name::Uninstaller: return dir_ + "\\uninstall.exe";
      case Name::ProgramNew: return dir_ + "\\Rolva.exe.new";
      case Name::UninstallerNew: return dir_ + "\\uninstall.exe.new";
      case Name::ProgramOld: return dir_ + "\\Rolva.exe.old";
      case Name::UninstallerOld: return dir_ + "\\uninstall.exe.old";
      case Name::StartLink: return programs_ + "\\" + linkNames[0];
      case Name::StartAdminLink: return programs_ + "\\" + linkNames[1];
      case Name::DesktopLink: return desktop_ + "\\" + linkNames[0];
      case Name::DesktopAdminLink: return desktop_ + "\\" + linkNames[1];
      case Name::Log: return temp() + "\\rolva-setup.log";
      case Name::Folder: return dir_;
      case Name::Registered: return dir_;
      case Name::RoamingData: return roaming() + "\\Rolva";
      case Name::LocalData: return local() + "\\Rolva";
      case Name::StartLinkTemp: return programs_ + "\\" + linkNames[0] + ".4242-1.tmp";
      case Name::DesktopLinkTemp: return desktop_ + "\\" + linkNames[1] + ".4242-2.tmp";
      case Name::ProgramOldN: return dir_ + "\\Rolva.exe.old-3";
      case Name::ProgramAside: return dir_ + "\\Rolva.exe.old-1766000000000000001";
      case Name::UninstallerOldN: return dir_ + "\\uninstall.exe.old-1766000000000000000";
      case Name::MovedOut: return temp() + "\\rolva-uninstall-4294967292-1.tmp";
      case Name::StartMenu: return programs_;
    }
    return {};
  }

  // Whether a row planted something at p (what it planted is judged as
  // debris, not here).
  bool plantedAt(const std::string& p) const {
    for (const Plant& pl : row_.plants)
      if (path(pl.name) == p) return true;
    return false;
  }

  // A file of the user's elsewhere, made for one plant.
  std::string victim(const std::string& tag) {
    const std::string p = base_ + "\\elsewhere\\" + tag + ".txt";
    writeText(p, "the user's file behind " + tag);
    return p;
  }
  std::string victimFolder(const std::string& tag) {
    const std::string p = base_ + "\\elsewhere\\" + tag;
    CreateDirectoryW(win::Utf16(p), nullptr);
    writeText(p + "\\keep.txt", "the user's file in " + tag);
    return p;
  }

  // The machine before the row's plants: Rolva installed (as the real setup
  // installs it) for every run but a first install.
  std::vector<std::string> prepare() {
    std::vector<std::string> problems;
    if (row_.run == Run::Install || row_.run == Run::TwoInstalls) return problems;
    const int code = run(q(setupExe()) + " /S " + q("/D=" + dir_), cwd(), runTimeoutMs);
    if (code != 0) problems.push_back("the installation to start from failed: exit " + std::to_string(code));
    if (updates())
      if (!writeBytes(path(Name::Program), previousProgram())) problems.push_back("no previous version written");
    return problems;
  }

  std::vector<std::string> plant() {
    std::vector<std::string> problems;
    for (const Plant& p : row_.plants) {
      const std::string at = path(p.name), tag = "plant" + std::to_string(static_cast<int>(p.name));
      if (p.name != Name::Folder && startsWith(at, dir_ + "\\")) CreateDirectoryW(win::Utf16(dir_), nullptr);
      auto fail = [&](const std::string& what) { problems.push_back("cannot plant " + what + " at " + at); };
      if (p.name == Name::Registered && (p.at == At::ExpandSz || p.at == At::Elsewhere || p.at == At::WithSubkey ||
                                         p.at == At::Missing)) {
        // The registration's shape changes; the installation stands.
        if (p.at == At::ExpandSz) {
          regSetString(uninstallKey, "InstallLocation", "%LocalAppData%\\..\\app\\Rolva", REG_EXPAND_SZ);
        } else if (p.at == At::Elsewhere) {
          regSetString(uninstallKey, "InstallLocation", base_ + "\\moved away\\Rolva");
        } else if (p.at == At::WithSubkey) {
          regSetString(std::string(uninstallKey) + "\\Extra", "Note", "a subkey under the entry");
          regSetString(std::string(appPathsKey) + "\\Extra", "Note", "a subkey under App Paths");
        } else {
          regDeleteTree(uninstallKey);
          regDeleteTree(appPathsKey);
        }
        continue;
      }
      if (p.name == Name::StartMenu) {
        // The Start menu's programs folder is moved aside for the row.
        programsAside_ = programs_ + " (aside)";
        if (!MoveFileW(win::Utf16(programs_), win::Utf16(programsAside_))) {
          programsAside_.clear();
          fail("a missing Start menu folder");
        }
        continue;
      }
      if (p.name == Name::Registered) {
        // The registration names something else than the folder it was
        // made for, which is gone.
        removeTree(dir_);
        if (p.at == At::File) {
          regSetString(uninstallKey, "InstallLocation", victim(tag));
        } else if (p.at == At::Relative) {
          // Decoys of the product's names below the current folder.
          const std::string decoys = cwd() + "\\Rolva";
          CreateDirectoryW(win::Utf16(decoys), nullptr);
          writeText(decoys + "\\Rolva.exe", "the user's Rolva.exe");
          writeText(decoys + "\\uninstall.exe", "the user's uninstall.exe");
          regSetString(uninstallKey, "InstallLocation", "Rolva");
        } else if (p.at == At::Empty) {
          regSetString(uninstallKey, "InstallLocation", "");
        } else if (p.at == At::NotText) {
          regSetDword(uninstallKey, "InstallLocation", 7);
        } else if (p.at == At::NoValue) {
          HKEY k;
          if (RegOpenKeyExW(HKEY_CURRENT_USER, win::Utf16(uninstallKey), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) {
            fail("an entry without InstallLocation");
          } else {
            RegDeleteValueW(k, L"InstallLocation");
            RegCloseKey(k);
          }
        } else {
          fail("this state");
        }
        continue;
      }
      switch (p.at) {
        case At::Missing:
          removeTree(at);
          break;
        case At::File:
          removeTree(at);
          writeText(at, "a file of the user's at a product name");
          break;
        case At::Folder:
          removeTree(at);
          CreateDirectoryW(win::Utf16(at), nullptr);
          writeText(at + "\\keep.txt", "a file of the user's in a folder at a product name");
          break;
        case At::FolderLink: {
          removeTree(at);
          const std::string target = victimFolder(tag);
          if (!makeLink(at, target)) fail("a folder link");
          if (p.name == Name::Folder) folderLinkTarget_ = target;
          break;
        }
        case At::SecondName:
        case At::ReadOnlySecondName: {
          removeTree(at);
          const std::string target = victim(tag);
          if (p.at == At::ReadOnlySecondName) SetFileAttributesW(win::Utf16(target), FILE_ATTRIBUTE_READONLY);
          if (!CreateHardLinkW(win::Utf16(at), win::Utf16(target), nullptr)) fail("a second name");
          break;
        }
        case At::ReadOnly:
          if (!SetFileAttributesW(win::Utf16(at), FILE_ATTRIBUTE_READONLY)) fail("read-only");
          break;
        case At::Held: {
          if (p.name == Name::LocalData) {  // a file in the data folder
            CreateDirectoryW(win::Utf16(at), nullptr);
            writeText(at + "\\held.dat", "the product's data, held open");
            held_.push_back(std::make_unique<HeldFor>(at + "\\held.dat", 600000));
          } else {
            held_.push_back(std::make_unique<HeldFor>(at, 600000));
          }
          if (!held_.back()->held()) fail("a handle held open");
          break;
        }
        case At::Relative:
          fail("a relative path");
          break;
        default:  // the registration's shapes, written above
          break;
      }
    }
    if (row_.env == Env::TempFolderLink && !makeLink(base_ + "\\templink", temp()))
      problems.push_back("cannot make the temporary folder a link");
    if (row_.start == Start::ShortName) {
      wchar_t shortName[MAX_PATH];
      const DWORD n = GetShortPathNameW(win::Utf16(path(Name::Uninstaller)), shortName, MAX_PATH);
      if (!n || n >= MAX_PATH || lastName(win::fromUtf16(std::wstring_view(shortName, n))) == "uninstall.exe")
        problems.push_back("no short name for " + path(Name::Uninstaller));
    }
    if (row_.rolvaRuns) {
      rolva_ = Child(start(q(path(Name::Program)), cwd()));
      if (!rolva_ || !waitWindowOf(GetProcessId(rolva_.handle()), L"RolvaAppWindow", 20000))
        problems.push_back("the installed Rolva did not start");
    }
    return problems;
  }

  // Which entries are the product's own, and so left out of the snapshot of
  // the rest: the links' names in the profile, the log and the moved
  // uninstaller in the temporary folder, the product's names in its
  // folder, and the data folders with what they hold.
  Take take(const std::string& p) const {
    const std::string name = lastName(p), parent = p.substr(0, p.find_last_of('\\'));
    // (A known folder may be the temporary folder too.)
    if ((parent == programs_ || parent == desktop_) &&
        (name == linkNames[0] || name == linkNames[1] || isLinkTemp(name)))
      return Take::NotEntry;
    if (parent == temp() && (name == "rolva-setup.log" || startsWith(name, "rolva-uninstall-"))) return Take::NotEntry;
    // An uninstaller that could not move into the temporary folder moves
    // beside its install folder under the same name of its run; the faults
    // driver judges it there as in the temporary folder.
    if (parent == dir_.substr(0, dir_.rfind('\\')) && startsWith(name, "rolva-uninstall-") && endsWith(name, ".tmp"))
      return Take::NotEntry;
    const std::vector<std::string> folders = productFolders();
    if (std::find(folders.begin(), folders.end(), p) != folders.end()) return Take::NotEntry;
    if (!layout_.dirReal.empty() && (p == layout_.dirReal || (parent == layout_.dirReal && productFileName(name))))
      return Take::NotEntry;
    if ((std::find(folders.begin(), folders.end(), parent) != folders.end() ||
         (!folderLinkTarget_.empty() && parent == folderLinkTarget_)) &&
        productFileName(name))
      return Take::NotEntry;
    if (p == path(Name::RoamingData) || p == path(Name::LocalData)) return Take::NotTree;
    return Take::Entry;
  }

  State outside() const {
    const auto take = [this](const std::string& p) { return this->take(p); };
    State s = treeState(base_, take);
    for (const std::string& root : {programs_, desktop_}) s.merge(treeState(root, take));
    for (const std::string& root : layout_.roots) s.merge(treeState(root, take));
    // (Wine keeps the system parameters that user32 reads in a key of the
    // user's; they are its own bookkeeping, written whenever a program first
    // uses a window.)
    s.merge(registryState({uninstallKey, appPathsKey, "Software\\Wine\\Temporary System Parameters"}));
    return identityOnly(s);
  }

  // The product's own state, which a failed run must leave as it found it:
  // what stands at the program's and the uninstaller's names, at each
  // link's name and at the data folders, and the two registry keys.
  State product() const {
    State s;
    const auto all = [](const std::string&) { return Take::Entry; };
    for (Name n : {Name::Program, Name::Uninstaller, Name::StartLink, Name::StartAdminLink, Name::DesktopLink,
                   Name::DesktopAdminLink, Name::RoamingData, Name::LocalData})
      s.merge(treeState(path(n), all));
    // The install folder itself, as an entry: a failed run leaves no folder
    // it made, and the one it found as it was.
    s.merge(treeState(dir_, [this](const std::string& p) { return p == dir_ ? Take::Entry : Take::NotTree; }));
    s.merge(registryKeyState(uninstallKey));
    s.merge(registryKeyState(appPathsKey));
    return secondNamesOnly(s);
  }

  // Whether the row's install is an update without /D=, which goes where the
  // registration names or, once an uninstall has taken that away, to the
  // default folder.
  bool updates() const {
    return row_.run == Run::Update || row_.run == Run::InstallWithUninstall || row_.run == Run::UninstallThenUpdate;
  }
  std::string defaultDir() const { return local() + "\\Programs\\Rolva"; }

  // The folders the product's files may stand in after the row's runs.
  std::vector<std::string> productFolders() const {
    std::vector<std::string> folders{dir_};
    if (updates() && row_.run != Run::Update) folders.push_back(defaultDir());
    return folders;
  }

  // The folder the run installs to, and whether the run is given /D=.
  std::string target() const {
    if (row_.env == Env::LocalAppDataRelative) return defaultInstallDir();
    if (row_.start == Start::BrokenDir) return brokenDir();
    return dir_;
  }
  std::string brokenDir() const { return dir_ + "\n2026/01/01 00:00:00 uninstalled\nx"; }

  std::string installCommand() const {
    const std::string setup = row_.start == Start::Damaged ? testExe("Rolva-Setup-wrongdigest.exe") : setupExe();
    const std::string switches = layout_.noDesktop ? " /S /nodesktop" : " /S";
    if (updates()) return q(setup) + switches;
    if (row_.env == Env::LocalAppDataRelative) return q(setup) + switches;
    return q(setup) + switches + " " + q("/D=" + target());
  }
  std::string uninstallCommand() const {
    const std::string uninstaller = path(Name::Uninstaller);
    if (row_.start == Start::Distributed) return q(setupExe()) + " /uninstall /S";
    if (row_.start == Start::ShortName) {
      wchar_t shortName[MAX_PATH];
      DWORD n = GetShortPathNameW(win::Utf16(uninstaller), shortName, MAX_PATH);
      return q(n && n < MAX_PATH ? win::fromUtf16(std::wstring_view(shortName, n)) : uninstaller) + " /S";
    }
    return q(uninstaller) + " /uninstall /S" + (row_.run == Run::Purge ? " /purge" : "");
  }
};

// The environment the row names, for the runs it starts (and for this
// process meanwhile); the sandbox's own otherwise.
struct RowEnv {
  ScopedEnv tmp, temp, appData, localAppData, userProfile;
  RowEnv(const Row& r, const Sandbox& s)
      : tmp("TMP", tempValue(r, s)),
        temp("TEMP", tempValue(r, s)),
        appData("AppData", s.roaming()),
        localAppData("LocalAppData", r.env == Env::LocalAppDataRelative ? "local" : s.local()),
        userProfile("USERPROFILE", r.env == Env::TempUnset ? "." : getenvOr("USERPROFILE")) {}
  static std::string tempValue(const Row& r, const Sandbox& s) {
    if (!s.layout_.tempValue.empty()) return s.layout_.tempValue == "-" ? "" : s.layout_.tempValue;
    switch (r.env) {
      case Env::TempRelative: return "temp";
      case Env::TempMissing: return s.base_ + "\\no such folder";
      case Env::TempUnset: return "";
      case Env::TempFolderLink: return s.base_ + "\\templink";
      default: return s.temp();
    }
  }
};

// ---- the checker -----------------------------------------------------------------

const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");

// What a run that reported success must have left: the installation
// complete, or nothing of it. A desktop link or the App Paths entry whose
// failure the log reports is not missed.
std::vector<std::string> installedFaults(const std::string& dir, const std::vector<std::string>& log,
                                         bool desktop = true) {
  std::vector<std::string> out;
  for (const std::string& fault : installFaults(dir, desktop)) {
    // (A Start-menu link that could not be written fails the run.)
    bool reported = false;
    for (const std::string& folder : {desktopDir()}) {
      const std::string kind = "desktop shortcut ";
      for (const char* link : linkNames)
        if (fault.find(folder + "\\" + link) != std::string::npos)
          for (const std::string& line : log)
            if (startsWith(message(line), kind + link + ": ")) reported = true;
    }
    // App Paths is a convenience: a miss the log reports is not missed.
    if (startsWith(fault, "App Paths"))
      for (const std::string& line : log)
        if (startsWith(message(line), "App Paths entry not written: ")) reported = true;
    if (!reported) out.push_back(fault);
  }
  return out;
}

bool isFolder(const std::string& p) {
  const DWORD a = GetFileAttributesW(win::Utf16("\\\\?\\" + p));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> uninstalledFaults(const std::string& dir) {
  std::vector<std::string> out;
  // (A folder at the program's or the uninstaller's name is the user's.)
  if (!isFolder(dir + "\\uninstall.exe") && !waitGone(dir + "\\uninstall.exe", selfDeleteWaitMs))
    out.push_back(dir + "\\uninstall.exe stands");
  if (literalExists(dir + "\\Rolva.exe") && !isFolder(dir + "\\Rolva.exe")) out.push_back(dir + "\\Rolva.exe stands");
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const char* link : linkNames)
      // (A folder at a link's name is the user's, never a link of ours.)
      if (literalExists(folder + "\\" + link) && !isFolder(folder + "\\" + link))
        out.push_back("link " + folder + "\\" + link + " stands");
  for (const char* key : {uninstallKey, appPathsKey})
    if (regKeyExists(key)) out.push_back(std::string("registry key ") + key + " stands");
  return out;
}

// The checker: what every run keeps, whatever the row.
std::vector<std::string> check(Sandbox& s, const std::vector<Started>& runs, const State& outsideBefore,
                               const State& productBefore, const std::vector<std::string>& log, bool haveLog) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& f) { faults.push_back(f); };
  const Row& r = s.row_;
  // An update without /D= that runs after an uninstall finds no
  // registration and installs to the default folder. (The runs take their
  // turns, so the one that exits first ran first.)
  std::string dir = s.target();
  const Started* install = nullptr;
  const Started* uninstall = nullptr;
  for (const Started& run : runs) (std::string(run.what) == "install" ? install : uninstall) = &run;
  if (s.updates() && install && uninstall && uninstall->code == 0 && uninstall->exitMs < install->exitMs)
    dir = s.defaultDir();

  int failed = 0, installs = 0, uninstalls = 0;
  for (const Started& run : runs) {
    if (run.code == -1) fault(std::string(run.what) + " did not end within " + std::to_string(runTimeoutMs) + " ms");
    else if (run.code != 0 && run.code != 1) fault(std::string(run.what) + " exited " + std::to_string(run.code));
    failed += run.code == 1;
    if (run.code == 0) (std::string(run.what) == "install" ? installs : uninstalls)++;
  }

  // The log: whole lines only, one start line per run, one error line per
  // failed run, the last line of a single failed run its error; no
  // "installed" or "uninstalled" line but of a run that succeeded.
  if (haveLog) {
    int startsSeen = 0, errors = 0, installedLines = 0, uninstalledLines = 0;
    for (const std::string& line : log) {
      if (!std::regex_match(line, stamped)) fault("log line not of the log's form: \"" + line + "\"");
      const std::string m = message(line);
      startsSeen += startsWith(m, "setup 1.0.0, args [");
      errors += startsWith(m, "error: ");
      installedLines += m == "installed";
      uninstalledLines += m == "uninstalled";
    }
    if (startsSeen != static_cast<int>(runs.size()))
      fault("log has " + std::to_string(startsSeen) + " start lines for " + std::to_string(runs.size()) + " runs");
    if (errors != failed) fault("log has " + std::to_string(errors) + " error lines for " + std::to_string(failed) + " failed runs");
    if (installedLines > installs) fault("log says \"installed\" for a run that did not succeed");
    if (uninstalledLines > uninstalls) fault("log says \"uninstalled\" for a run that did not succeed");
    if (runs.size() == 1 && failed == 1 && (log.empty() || !startsWith(message(log.back()), "error: ")))
      fault("the failed run's log does not end with its error: \"" + (log.empty() ? "" : log.back()) + "\"");
  }

  if (r.mustSucceed)
    for (const Started& run : runs)
      if (run.code != 0) fault(std::string(run.what) + " exited " + std::to_string(run.code) + ", not 0");
  // What an interrupted run left is gone once a run has succeeded.
  if (installs + uninstalls > 0)
    for (const Plant& p : r.plants)
      if (isDebris(p.name) && literalExists(s.path(p.name))) fault("a leftover stands: " + s.path(p.name));

  // The end state: the last run to exit 0 decides.
  const Started* decisive = nullptr;
  bool tie = false;
  for (const Started& run : runs) {
    if (run.code != 0) continue;
    if (decisive && run.exitMs == decisive->exitMs) tie = true;
    if (!decisive || run.exitMs >= decisive->exitMs) decisive = &run;
  }
  auto endFaults = [&](const Started& run) {
    return std::string(run.what) == "install" ? installedFaults(dir, log, !s.layout_.noDesktop) : uninstalledFaults(dir);
  };
  if (decisive) {
    std::vector<std::string> f = endFaults(*decisive);
    if (!f.empty() && tie)  // two runs that ended in the same millisecond: either may decide
      for (const Started& run : runs)
        if (&run != decisive && run.code == 0 && endFaults(run).empty()) f.clear();
    for (const std::string& e : f)
      fault(std::string(runs.size() > 1 ? "the last run to succeed, the " : "") + decisive->what +
            ", exited 0 but " + e);
    // After an uninstall no uninstaller of ours is left to wait for a later
    // run: none under a side name in the folder, none moved out into the
    // temporary folder.
    if (std::string(decisive->what) == "uninstall") {
      const auto left = [&] {
        std::vector<std::string> out;
        for (const std::string& n : list(dir))
          if (startsWith(n, "uninstall.exe.old-")) out.push_back(dir + "\\" + n);
        for (const std::string& n : list(s.temp())) {
          const std::string path = s.temp() + "\\" + n;
          if (!startsWith(n, "rolva-uninstall-") || s.plantedAt(path)) continue;
          // A self-deletion record that could not be removed, as the log
          // says, waits for the next run's sweep: it is no uninstaller.
          const bool recordKept = endsWith(n, ".txt") && std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(" self-deletion record kept " + path + ": ") != std::string::npos;
          });
          if (!recordKept) out.push_back(path);
        }
        return out;
      };
      waitFor([&] { return left().empty(); }, selfDeleteWaitMs, 100);
      for (const std::string& l : left()) fault("uninstall exited 0 but an uninstaller of ours is left: " + l);
    }
    // The product's files stand in one folder at most.
    for (const std::string& other : s.productFolders())
      if (other != dir)
        for (const char* name : {"\\Rolva.exe", "\\uninstall.exe"})
          if (!waitGone(other + name, selfDeleteWaitMs)) fault(other + name + " stands beside " + dir);
  } else if (runs.size() == 1 && failed == 1) {
    // A failed run leaves the state it found: the product's names as they
    // were, the install folder too, a running Rolva still running.
    State now = s.product();
    for (const std::string& d : stateDiff(productBefore, now)) fault("exited 1 but " + d);
    if (s.rolva_ && s.rolva_.exited(0)) fault("exited 1 but closed the running Rolva");
  }

  // Nothing outside the product's own names has changed. A folder that a
  // run created on the way to its own, left empty or holding just the next
  // folder on that way, and the registry
  // keys above the product's two (which hold the entries of other
  // programs), are not counted.
  for (const std::string& d : stateDiff(outsideBefore, s.outside())) {
    // The Start menu's programs folder, missing before, is made for the links.
    if (!s.programsAside_.empty() && startsWith(d, "changed " + s.programs_ + " (missing -> ")) continue;
    // (Only a run that succeeded made them for its own folder: a failed run
    // leaves no folder it made.)
    if (startsWith(d, "new ") && d.find(" folder id ") != std::string::npos && installs > 0) {
      const std::string p = d.substr(4, d.rfind(" (attr ") - 4);
      const std::vector<std::string> inside = list(p);
      if (startsWith(dir, p + "\\") || dir == p) {
        const std::string next = dir.substr(std::min(dir.size(), p.size() + 1));
        if (inside.empty() || (inside.size() == 1 && next.substr(0, next.find('\\')) == inside[0])) continue;
      }
    }
    if (startsWith(d, "new ") && endsWith(d, "\\ (key)")) {
      const std::string k = d.substr(4, d.size() - 4 - 7);
      if (startsWith(uninstallKey, k + "\\") || startsWith(appPathsKey, k + "\\")) continue;
    }
    fault("outside the product: " + d);
  }
  return faults;
}

// ---- the rows ----------------------------------------------------------------------

class StateTable : public ::testing::TestWithParam<Row> {};

TEST_P(StateTable, EveryRunKeepsTheInvariants) {
  const Row& row = GetParam();
  resetProduct();
  std::vector<std::string> faults;
  {
    Sandbox s(row);
    std::vector<std::string> setupProblems;
    {
      RowEnv usual(Row{row.id, row.run, {}}, s);
      setupProblems = s.prepare();
    }
    for (const std::string& p : s.plant()) setupProblems.push_back(p);
    ASSERT_EQ(setupProblems, std::vector<std::string>{}) << "the row's state could not be built";

    RowEnv env(row, s);
    const State outsideBefore = s.outside(), productBefore = s.product();
    const std::string logPath = s.path(Name::Log);
    const size_t mark = fileLines(logPath).size();

    std::vector<Started> runs;
    auto launch = [&](const char* what, const std::string& cmd) {
      runs.push_back({what, Child(start(cmd, s.cwd()))});
    };
    switch (row.run) {
      case Run::Install:
      case Run::Update:
        launch("install", s.installCommand());
        break;
      case Run::Uninstall:
      case Run::Purge:
        launch("uninstall", s.uninstallCommand());
        break;
      case Run::InstallWithUninstall:
        launch("install", s.installCommand());
        launch("uninstall", s.uninstallCommand());
        break;
      case Run::UninstallThenInstall:
      case Run::UninstallThenUpdate:
        launch("uninstall", s.uninstallCommand());
        // The install comes while the uninstall is at work.
        waitFor([&] { return fileLines(logPath).size() > mark + 1 || runs[0].child.exited(0); }, 10000, 5);
        launch("install", s.installCommand());
        break;
      case Run::TwoInstalls:
        launch("install", s.installCommand());
        launch("install", s.installCommand());
        break;
    }
    for (Started& r : runs) {
      if (!r.child) continue;
      r.code = waitExit(r.child.handle(), runTimeoutMs);
      r.exitMs = exitTimeMs(r.child.handle());
    }
    // The self-deletion's interpreter ends too before the state is judged.
    waitNoInterpreter(selfDeleteWaitMs);
    // Where the temporary folder is not usable, or the log's name is not a
    // file of the product's own, there is no log to read.
    bool haveLog = row.env == Env::Usual || row.env == Env::LocalAppDataRelative;
    for (const Plant& p : row.plants)
      if (p.name == Name::Log) haveLog = false;
    auto lines = fileLines(logPath);
    std::vector<std::string> log(lines.begin() + static_cast<long>(std::min(mark, lines.size())), lines.end());
    faults = check(s, runs, outsideBefore, productBefore, log, haveLog);

    // The runs in the order they ended, which for runs that take turns is
    // the order they worked in.
    std::vector<const Started*> ended;
    for (const Started& r : runs) ended.push_back(&r);
    std::stable_sort(ended.begin(), ended.end(), [](const Started* a, const Started* b) { return a->exitMs < b->exitMs; });
    std::string codes;
    for (const Started* r : ended) codes += std::string(codes.empty() ? "" : ", then ") + r->what + " " + std::to_string(r->code);
    std::cout << (faults.empty() ? "PASS " : "FAIL ") << row.id << " (" << codes << ")" << std::endl;
    for (const std::string& f : faults) std::cout << "    " << f << std::endl;
    if (!faults.empty())
      for (const std::string& l : log) std::cout << "    | " << l << std::endl;
    s.held_.clear();
    if (s.rolva_) TerminateProcess(s.rolva_.handle(), 0);
    waitNoMovedUninstaller(selfDeleteWaitMs);
    // The product's names go before the sandbox that links there lead to.
    resetProduct();
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, StateTable, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.id); });

}  // namespace

// ---- the sandbox and the checker for other drivers ------------------------------

#include "state_checker.h"

namespace statecheck {

namespace {

Run runOf(Flow flow) {
  switch (flow) {
    case Flow::Install: return Run::Install;
    case Flow::Update: return Run::Update;
    case Flow::Uninstall: return Run::Uninstall;
    case Flow::Purge: return Run::Purge;
  }
  return Run::Install;
}

}  // namespace

const char* flowName(Flow flow) {
  switch (flow) {
    case Flow::Install: return "install";
    case Flow::Update: return "update";
    case Flow::Uninstall: return "uninstall";
    case Flow::Purge: return "purge";
  }
  return "?";
}

struct FlowMachine::Impl {
  Row row;
  std::unique_ptr<Sandbox> sandbox;
  std::unique_ptr<RowEnv> env;
  std::vector<std::string> problems;
  State outsideBefore, productBefore;
  size_t mark = 0;
};

FlowMachine::FlowMachine(Flow flow, const Layout& layout) : impl_(new Impl) {
  Impl& m = *impl_;
  m.row = Row{flowName(flow), runOf(flow), {}};
  if (flow == Flow::Purge) m.row.plants = {{Name::RoamingData, At::Folder}, {Name::LocalData, At::Folder}};
  resetProduct();
  m.sandbox = std::make_unique<Sandbox>(m.row, layout);
  m.env = std::make_unique<RowEnv>(m.row, *m.sandbox);
  m.problems = m.sandbox->prepare();
  for (const std::string& p : m.sandbox->plant()) m.problems.push_back(p);
  snapshot();
  markLog();
}

FlowMachine::~FlowMachine() {
  // The product's names go before the sandbox that links there lead to.
  resetProduct();
  impl_->sandbox.reset();
  impl_->env.reset();
}

std::vector<std::string> FlowMachine::problems() const { return impl_->problems; }
std::string FlowMachine::command() const {
  return impl_->row.run == Run::Install || impl_->row.run == Run::Update ? installCommand() : uninstallCommand();
}
std::string FlowMachine::installCommand() const { return impl_->sandbox->installCommand(); }
std::string FlowMachine::uninstallCommand() const { return impl_->sandbox->uninstallCommand(); }
std::string FlowMachine::cwd() const { return impl_->sandbox->cwd(); }
std::string FlowMachine::dir() const { return impl_->sandbox->dir_; }
std::string FlowMachine::base() const { return impl_->sandbox->base_; }
std::string FlowMachine::temp() const { return impl_->sandbox->temp(); }
std::vector<std::string> FlowMachine::dataFolders() const {
  return {impl_->sandbox->path(Name::RoamingData), impl_->sandbox->path(Name::LocalData)};
}

void FlowMachine::snapshot() {
  impl_->outsideBefore = impl_->sandbox->outside();
  impl_->productBefore = impl_->sandbox->product();
}

void FlowMachine::snapshotProduct() { impl_->productBefore = impl_->sandbox->product(); }

void FlowMachine::markLog() { impl_->mark = fileLines(impl_->sandbox->path(Name::Log)).size(); }

std::vector<std::string> FlowMachine::logSinceMark() const {
  auto lines = fileLines(impl_->sandbox->path(Name::Log));
  return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(impl_->mark, lines.size())), lines.end());
}

std::vector<std::string> FlowMachine::check(const char* what, int code) {
  std::vector<Started> runs;
  runs.push_back({what, Child(), code, clockMs()});
  return ::check(*impl_->sandbox, runs, impl_->outsideBefore, impl_->productBefore, logSinceMark(),
                 impl_->sandbox->layout_.tempValue.empty());
}

}  // namespace statecheck
