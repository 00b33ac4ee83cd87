// One machine shape built in a sandbox of its own, its flow run on the real
// setup, and the run judged by the state table's checker.
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>

#include "shapes_dims.h"
#include "state_checker.h"
#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;

namespace shapes {

namespace {

const char* const uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* const appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
const char* const shellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char* const victimRoot = "Software\\RolvaShapes";
const char* const victimKey = "Software\\RolvaShapes\\Other program";
const DWORD runTimeoutMs = 90000;
// Counted apart from the run itself: the interpreter that deletes the uninstaller goes on after
// the uninstaller has exited.
const DWORD interpreterWaitMs = 15000;

// Empty when the variable is unset or empty, and also when it needs 1024 characters or more: the
// call then returns the size it wants and leaves no usable text in the buffer.
std::string env(const char* name) {
  wchar_t buf[1024];
  const DWORD n = GetEnvironmentVariableW(win::Utf16(name), buf, 1024);
  return n && n < 1024 ? win::fromUtf16(std::wstring_view(buf, n)) : std::string();
}

// A folder's name with the word, and the names an interpreter would make of
// it (where the decoys stand).
std::string wordText(Word w) {
  switch (w) {
    case Word::Plain: return "tools";
    case Word::UserVar: return "%USERNAME%";
    case Word::BangUserVar: return "!USERNAME!";
    case Word::CaretAmp: return "a^b&c";
    case Word::NonBmp: return "\xF0\x9D\x84\x9E нота";  // U+1D11E
    case Word::Percent: return "100%";
    default: return "tools";
  }
}
// For "a^b&c" an interpreter takes the caret as an escape, giving "ab&c", and may end the command
// at the "&", leaving "a". Words without an expansion give no names, so they get no decoys.
std::vector<std::string> expansions(Word w) {
  switch (w) {
    case Word::UserVar:
    case Word::BangUserVar: return {env("USERNAME")};
    case Word::CaretAmp: return {"ab&c", "a"};
    case Word::Percent: return {"100"};
    default: return {};
  }
}

bool mkdirs(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  if (slash != std::string::npos && slash > 2 && !exists(path.substr(0, slash))) mkdirs(path.substr(0, slash));
  return CreateDirectoryW(win::Utf16("\\\\?\\" + path), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Also true for a folder link, because the attributes read are those of the link itself. A missing
// path gives false.
bool isFolder(const std::string& p) {
  const DWORD a = GetFileAttributesW(win::Utf16("\\\\?\\" + p));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A known folder redirected for one shape, put back when it goes.
class Redirect {
 public:
  // The old value is read in the initializer list, before the body overwrites it. It has to stay
  // in that order, or the destructor would put back the redirected path.
  Redirect(const char* name, const std::string& to) : name_(name), old_(regGet(shellFolders, name)) {
    regSetString(shellFolders, name, to, REG_EXPAND_SZ);
  }
  ~Redirect() {
    if (old_) {
      HKEY k;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, win::Utf16(shellFolders), 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
        // Written back with the type and bytes that were read, not as a new string, so the value
        // keeps its registry type.
        RegSetValueExW(k, win::Utf16(name_), 0, old_->type, old_->data.data(), static_cast<DWORD>(old_->data.size()));
        RegCloseKey(k);
      }
    }
  }
  // A copy would put the old value back a second time, at a moment of its own.
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  std::string name_;
  std::optional<RegValue> old_;
};

// Builds one shape around a machine that already stands. It keeps only a reference to the shape,
// which must outlive it, and runShape fills in the paths before anything is planted. Failures are
// collected in problems instead of stopping the build; one entry is enough for the flow not to be
// run.
struct Builder {
  const Shape& shape;
  std::string world, parent, dir, tempDir;
  std::vector<std::string> links;  // folder links planted, removed as links at the end
  std::vector<std::string> problems;
  // Files and folders share this number, so names never repeat within a shape: folder0, then
  // file1.txt.
  int victims = 0;

  void problem(const std::string& p) { problems.push_back(p); }

  std::string linkedParent() const { return world + "\\elsewhere\\linked parent"; }
  std::string victimFolder() {
    const std::string p = world + "\\elsewhere\\folder" + std::to_string(victims++);
    mkdirs(p);
    writeText(p + "\\keep.txt", "a file of the user's behind a link");
    return p;
  }
  std::string victimFile() {
    mkdirs(world + "\\elsewhere");
    const std::string p = world + "\\elsewhere\\file" + std::to_string(victims++) + ".txt";
    writeText(p, "a file of the user's with a second name");
    return p;
  }

  // The path for a spot is worked out when asked for, so the link spots follow a known folder that
  // has been redirected. LocalData is the second entry of the machine's data folders and relies on
  // that list's order.
  std::string spotPath(Spot spot, const statecheck::FlowMachine& m) const {
    switch (spot) {
      case Spot::Folder: return dir;
      case Spot::Parent: return parent;
      case Spot::Program: return dir + "\\Rolva.exe";
      case Spot::Uninstaller: return dir + "\\uninstall.exe";
      case Spot::StartLink: return programsDir() + "\\Rolva.lnk";
      case Spot::DesktopLink: return desktopDir() + "\\Rolva — Админка.lnk";
      case Spot::LocalData: return m.dataFolders()[1];
      default: return dir;
    }
  }

  // Changes what stands at one spot. Most cases clear the name first, because a file, folder or
  // link cannot be created where something else stands. The plants run in the shape's order, so a
  // later one sees what an earlier one left.
  void plant(const Plant& pl, const statecheck::FlowMachine& m) {
    const std::string p = spotPath(pl.spot, m);
    const std::string up = p.substr(0, p.find_last_of('\\'));
    const bool folderSpot = pl.spot == Spot::Folder || pl.spot == Spot::Parent || pl.spot == Spot::LocalData;
    switch (pl.stand) {
      case Stand::Ours:
        // In the other flows this case changes nothing and leaves the spot as the machine built
        // it. For a first install the two link spots are left alone as well.
        if (shape.flow == Flow::Install) {
          // Before a first install: our old file, left by an earlier one.
          if (pl.spot == Spot::Program) writeBytes(p, previousProgram());
          else if (pl.spot == Spot::Uninstaller) copyFile(setupExe(), p);
          else if (folderSpot) mkdirs(p);
        }
        break;
      case Stand::Missing:
        removeTree(p);
        break;
      case Stand::UserFile:
        removeTree(p);
        mkdirs(up);
        writeText(p, "a file of the user's at one of our names");
        break;
      case Stand::EmptyFolder:
        removeTree(p);
        mkdirs(p);
        break;
      case Stand::Folder:
        // A folder that already stands keeps its content, so the user's file comes to lie beside
        // what was there. Only a file or a missing name is replaced by a new folder.
        if (!isFolder(p)) {
          removeTree(p);
          mkdirs(p);
        }
        writeText(p + "\\keep.txt", "a file of the user's in a folder at one of our names");
        break;
      case Stand::FolderLink: {
        if (pl.spot == Spot::Parent) {
          // The install folder's parent is a link: what it held (the
          // installation) now lies where it leads.
          const std::string target = linkedParent();
          if (isFolder(p)) {
            if (!MoveFileW(win::Utf16(p), win::Utf16(target))) problem("cannot move " + p + " behind a link");
          } else {
            removeTree(p);
            mkdirs(target);
          }
          writeText(target + "\\keep.txt", "a file of the user's beside the install folder");
          // From here on the install folder's usual path leads through the link: parent\Rolva is
          // really "linked parent\Rolva", the path runShape gives the layout as dirReal.
          if (!makeLink(p, target)) problem("cannot make a folder link at " + p);
        } else {
          // A link to a folder of the user's stands at the name.
          const std::string target = victimFolder();
          removeTree(p);
          mkdirs(up);
          if (!makeLink(p, target)) problem("cannot make a folder link at " + p);
        }
        // Remembered so that the cleanup takes away the link itself and does not reach the user's
        // folder through it.
        links.push_back(p);
        break;
      }
      case Stand::HardLink: {
        const std::string target = victimFile();
        removeTree(p);
        mkdirs(up);
        // A hard link works only within one volume, so a spot on another drive than the shape's
        // world ends up as a problem.
        if (!CreateHardLinkW(win::Utf16(p), win::Utf16(target), nullptr)) problem("cannot make a second name at " + p);
        break;
      }
      case Stand::ReadOnly:
      case Stand::Hidden: {
        // With nothing at the spot there would be nothing to carry the attribute, so a folder or a
        // user's file is made first, whichever the spot calls for.
        if (!exists(p)) {
          mkdirs(folderSpot ? p : up);
          if (!folderSpot) writeText(p, "a file of the user's at one of our names");
        }
        const DWORD bit = pl.stand == Stand::ReadOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_HIDDEN;
        const DWORD a = GetFileAttributesW(win::Utf16(p));
        // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is dropped before the new bit is added:
        // a plain file with 0x80 made read-only gets 0x01. Other bits stay, so a folder with 0x10
        // made hidden gets 0x12.
        if (a == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(win::Utf16(p), (a & ~FILE_ATTRIBUTE_NORMAL) | bit))
          problem("cannot set the attribute of " + p);
        break;
      }
      default:
        break;
    }
  }

  void registry() {
    // Called only by the link shapes, so the other program's key exists only where a link leads to
    // it. The subkey and the two value types give a delete that follows the link something to
    // destroy.
    auto victim = [] {
      regSetString(victimKey, "DisplayName", "Другая программа");
      regSetDword(victimKey, "EstimatedSize", 4242);
      regSetString(std::string(victimKey) + "\\Settings", "Theme", "dark");
      return std::string(victimKey);
    };
    switch (shape.reg) {
      case Reg::Ours: break;
      case Reg::Missing:
        regDeleteTree(uninstallKey);
        regDeleteTree(appPathsKey);
        break;
      case Reg::OthersInside:
        regSetString(uninstallKey, "OtherTool", "a value of another program's");
        regSetString(std::string(uninstallKey) + "\\Plugins", "Name", "a subkey of another program's");
        break;
      case Reg::LinkAtEntry:
      case Reg::LinkAtAppPaths: {
        const char* key = shape.reg == Reg::LinkAtEntry ? uninstallKey : appPathsKey;
        // The real key has to go first, because the link takes its name. In the LinkInside case
        // the entry stays a real key and only a subkey is a link.
        regDeleteTree(key);
        if (!regMakeLink(key, victim())) problem(std::string("cannot make a registry link at ") + key);
        break;
      }
      case Reg::LinkInside:
        if (!regMakeLink(std::string(uninstallKey) + "\\Extensions", victim()))
          problem("cannot make a registry link inside the entry");
        break;
      default:
        break;
    }
  }
};

// The order of the names matters: ending ping.exe first would only cut the pause short and let
// cmd.exe go on to its delete.
void endInterpreters() {
  // The session ends: the interpreter that would delete the uninstaller,
  // and the pauses it runs, go with it.
  for (const char* name : {"cmd.exe", "ping.exe"})
    for (DWORD pid : processesNamed(name)) {
      HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
      if (!h) continue;
      TerminateProcess(h, 1);
      // TerminateProcess only starts the ending. The wait, at most five seconds for each process,
      // keeps a dying interpreter from still acting while the next snapshot is taken.
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
}

// Whether a file is an uninstaller of ours: the setup's bytes.
bool ours(const std::string& path) {
  // Read once, on the first call, and kept for the whole process: the setup file must not change
  // between shapes.
  static const std::vector<unsigned char> setup = readBytes(setupExe());
  return !isFolder(path) && readBytes(path) == setup;
}

// Every uninstaller of ours that stands in the install folder or in the
// temporary folder.
std::vector<std::string> uninstallersLeft(const std::string& dir, const std::string& temp) {
  // In the install folder a name starting with "uninstall.exe" counts only if its bytes are the
  // setup's, so a user's "uninstall.exe.old" is not reported. In the temporary folder the prefix
  // alone decides. The two prefixes differ, so nothing is listed twice when both folders are the
  // same.
  std::vector<std::string> out;
  for (const std::string& n : list(dir))
    if (n.rfind("uninstall.exe", 0) == 0 && ours(dir + "\\" + n)) out.push_back(dir + "\\" + n);
  for (const std::string& n : list(temp))
    if (n.rfind("rolva-uninstall-", 0) == 0) out.push_back(temp + "\\" + n);
  return out;
}

// Returns -2 when the process could not be started, which runShape reports as a fault of its own
// instead of handing it to the checker.
int runAndWait(const std::string& cmd, const std::string& cwd) {
  Child c(start(cmd, cwd));
  if (!c) return -2;
  return waitExit(c.handle(), runTimeoutMs);
}

}  // namespace

Outcome runShape(const Shape& shape, const std::string& driveFolder) {
  static std::atomic<int> counter{0};
  Outcome out;
  Builder b{shape};
  const int n = counter++;
  if (shape.drive == Drive::Other) {
    // The process id keeps test processes apart and the counter keeps shapes apart, as in
    // "w4711-0" and "w4711-1". A tree of that name may remain from an earlier process with the
    // same id, so it is removed first.
    b.world = std::string(1, otherDrive) + ":\\w" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
    removeTree(b.world);
    mkdirs(b.world);
  } else {
    b.world = scratchDir("shape");
  }
  (void)driveFolder;
  b.parent = b.world + "\\apps\\" + wordText(shape.dirWord);
  b.dir = b.parent + "\\Rolva";
  // On another drive the install folder is away from the temporary folder,
  // which stays on the system drive.
  const std::string tempRoot = shape.drive == Drive::Other ? scratchDir("shape-temp") : b.world;
  b.tempDir = tempRoot + (shape.temp == Temp::Named ? "\\tmp " + wordText(shape.tempWord) : "\\temp");
  if (shape.known == Known::TempIsFolder) b.tempDir = b.dir;
  // Decoys: empty folders where an expansion of a name would lead.
  for (const std::string& e : expansions(shape.dirWord)) mkdirs(b.world + "\\apps\\" + e + "\\Rolva");
  // For the word "100%" the temporary folder is "tmp 100%" and its decoy "tmp 100".
  if (shape.temp == Temp::Named)
    for (const std::string& e : expansions(shape.tempWord)) mkdirs(tempRoot + "\\tmp " + e);
  mkdirs(b.tempDir);

  statecheck::Layout layout;
  layout.dir = b.dir;
  layout.tempFolder = b.tempDir;
  switch (shape.temp) {
    case Temp::Relative: layout.tempValue = "temp"; break;
    case Temp::NoFolder: layout.tempValue = b.world + "\\no such folder"; break;
    case Temp::Unset: layout.tempValue = "-"; break;
    default: break;
  }
  layout.noDesktop = shape.start == Start::NoDesktop;
  layout.roots = {b.world};
  // Each tree made outside the world has to be added to the roots here and removed at the end of
  // this function, as is done for this one and for otherPrograms.
  if (tempRoot != b.world) layout.roots.push_back(tempRoot);
  for (const Plant& p : shape.plants)
    if (p.spot == Spot::Parent && p.stand == Stand::FolderLink) layout.dirReal = b.linkedParent() + "\\Rolva";

  // Known folders, redirected before the machine is built.
  std::unique_ptr<Redirect> redirect;
  std::string otherPrograms;
  // The target is worked out before the redirect takes effect, so desktopDir() and programsDir()
  // still give the folders as they were.
  switch (shape.known) {
    case Known::ProgramsIsDesktop: redirect = std::make_unique<Redirect>("Programs", desktopDir()); break;
    case Known::DesktopIsPrograms: redirect = std::make_unique<Redirect>("Desktop", programsDir()); break;
    case Known::ProgramsIsFolder:
      mkdirs(b.dir);
      redirect = std::make_unique<Redirect>("Programs", b.dir);
      break;
    case Known::ProgramsIsTemp: redirect = std::make_unique<Redirect>("Programs", b.tempDir); break;
    case Known::ProgramsOtherDrive:
      otherPrograms = std::string(1, otherDrive) + ":\\p" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
      mkdirs(otherPrograms + "\\Programs");
      layout.roots.push_back(otherPrograms);
      redirect = std::make_unique<Redirect>("Programs", otherPrograms + "\\Programs");
      break;
    case Known::TempIsFolder: mkdirs(b.dir); break;
    default: break;
  }

  // The cast goes by number, so both Flow enums must list the flows in the same order.
  const statecheck::Flow flow = static_cast<statecheck::Flow>(static_cast<int>(shape.flow));
  const bool install = shape.flow == Flow::Install || shape.flow == Flow::Update;
  std::string cmd, what = install ? "install" : "uninstall";
  {
    // The machine lives only in this block, so it is gone before the redirect is undone and the
    // trees are removed. Plants and registry changes come after it because they alter what it has
    // built.
    statecheck::FlowMachine m(flow, layout);
    for (const std::string& p : m.problems()) b.problem(p);
    if (shape.flow == Flow::Install) mkdirs(b.parent);
    for (const Plant& p : shape.plants) b.plant(p, m);
    b.registry();

    const std::string purge = shape.flow == Flow::Purge ? " /purge" : "";
    const std::string backup = b.world + "\\backup";
    std::string uninstaller = b.dir + "\\uninstall.exe";
    switch (shape.start) {
      case Start::Damaged:
        cmd = q(testExe("Rolva-Setup-wrongdigest.exe")) + " /S" + (shape.flow == Flow::Install ? " " + q("/D=" + b.dir) : "");
        break;
      case Start::CopyBeside:
      case Start::CopyAlone:
        mkdirs(backup);
        if (!copyFile(setupExe(), backup + "\\uninstall.exe")) b.problem("cannot copy the uninstaller");
        for (const char* side : {"Rolva.exe.old", "uninstall.exe.old", "Rolva.exe.old-5"})
          writeText(backup + "\\" + side, std::string("the user's own ") + side);
        // Must follow the copying. The backup folder lies in the world but outside the install
        // folder, so the copy survives and is the only uninstaller left to start.
        if (shape.start == Start::CopyAlone) {
          // Nothing installed: no folder, no links, no registration.
          removeTree(b.dir);
          resetProduct();
        }
        uninstaller = backup + "\\uninstall.exe";
        cmd = q(uninstaller) + " /uninstall /S" + purge;
        break;
      case Start::ShortName: {
        wchar_t shortName[MAX_PATH];
        // The call returns 0 on failure and the needed size when the buffer is too small; in both
        // cases the long name is used.
        const DWORD len = GetShortPathNameW(win::Utf16(uninstaller), shortName, MAX_PATH);
        cmd = q(len && len < MAX_PATH ? win::fromUtf16(std::wstring_view(shortName, len)) : uninstaller) + " /S";
        break;
      }
      case Start::Distributed: cmd = q(setupExe()) + " /uninstall /S" + purge; break;
      default: cmd = install ? m.installCommand() : m.uninstallCommand(); break;
    }
    // With no uninstaller of ours left to start, the setup uninstalls.
    if (!install && !ours(uninstaller)) cmd = q(setupExe()) + " /uninstall /S" + purge;

    if (!b.problems.empty()) {
      for (const std::string& p : b.problems) out.faults.push_back("the shape could not be built: " + p);
    } else {
      // Taken last before the start, so that the changes made while building the shape do not
      // count as the run's.
      m.snapshot();
      m.markLog();
      int code = runAndWait(cmd, m.cwd());
      // Kept because the Logoff case overwrites code with the later run's, while the check for
      // leftover uninstallers depends on how the first one ended.
      const int firstCode = code;
      out.codes = what + " " + std::to_string(code);
      if (shape.start == Start::Logoff) {
        // The session ends right after the uninstall; a later setup run
        // must leave no uninstaller of ours behind.
        endInterpreters();
        // The state and the log mark are taken anew, as the checker is given the later run's exit
        // code.
        m.snapshot();
        m.markLog();
        code = runAndWait(q(setupExe()) + " /uninstall /S", m.cwd());
        out.codes += ", then a later uninstall " + std::to_string(code);
      }
      // The uninstaller's last deletes happen after its exit; judged sooner, files about to go
      // would look left over.
      waitNoInterpreter(interpreterWaitMs);
      if (code == -2) out.faults.push_back("the run could not be started");
      else out.faults = m.check(what.c_str(), code);
      // An uninstall that refused (exit 1) leaves the installation as it
      // was, its uninstaller included.
      if (shape.start == Start::Logoff && firstCode == 0)
        for (const std::string& l : uninstallersLeft(b.dir, b.tempDir))
          out.faults.push_back("after the session ended and a later run, an uninstaller of ours stands: " + l);
      // Read before the cleanup below, which also runs when the shape could not be built.
      out.log = m.logSinceMark();
    }
    out.codes += " [" + cmd + "]";
    // Links go as links before anything is removed through them.
    regRemoveLinksUnder(uninstallKey);
    regRemoveLinksUnder(appPathsKey);
    for (const std::string& l : b.links) removeLink(l);
    resetProduct();
  }
  regDeleteTree(victimRoot);
  // Put back before the trees go, so that the known folder does not name a folder already removed.
  // The reset of the product above still ran with the redirect in place.
  redirect.reset();
  for (const std::string& l : b.links) removeLink(l);
  // The world also holds the folders and files the links led to, so it goes only after the links.
  removeTree(b.world);
  if (tempRoot != b.world) removeTree(tempRoot);
  if (!otherPrograms.empty()) removeTree(otherPrograms);
  return out;
}

}  // namespace shapes
