// Helpers shared by the test programs: where things are, running the real
// executables, reading the registry, the profile folders and the log.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// The build folder (the parent of the folder holding this test program).
std::string buildDir();
// build/dist/Rolva-Setup.exe, build/app/Rolva.exe and build/tests/<name>.
std::string setupExe();
std::string appExe();
std::string testExe(const std::string& name);
// Makes setupExe() name another build of the setup (the fault-injection
// one) for one scope: the helpers start it, and compare uninstallers with it.
class ScopedSetupExe {
 public:
  explicit ScopedSetupExe(const std::string& path);
  ~ScopedSetupExe();
  ScopedSetupExe(const ScopedSetupExe&) = delete;
  ScopedSetupExe& operator=(const ScopedSetupExe&) = delete;

 private:
  std::string old_;
};

// A fresh empty scratch folder under the temp folder, unique per call.
std::string scratchDir(const std::string& tag);
// The second volume of the test machine (Wine's Z:\dev\shm, another file
// system than the temporary folder's); empty where there is none.
std::string secondVolume();

// Runs a command line (verbatim) and waits. Returns the exit code, or -1 when
// it could not start or did not end within timeoutMs (then it is killed).
int run(const std::string& cmdline, const std::string& cwd = "", DWORD timeoutMs = 120000);
// Starts a command line without waiting; the caller owns the process handle.
HANDLE start(const std::string& cmdline, const std::string& cwd = "");
// "path" quoted for a command line.
std::string q(const std::string& path);

// Today as the registry's InstallDate holds it: YYYYMMDD, local time.
std::string localDate();

// Profile folders of the current user.
std::string knownFolder(const GUID& id);
std::string programsDir();  // Start menu\Programs
std::string desktopDir();
std::string defaultInstallDir();  // %LOCALAPPDATA%\Programs\Rolva
std::string logFile();            // %TEMP%\rolva-setup.log

// Files.
bool exists(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);
// The text of, and whether there is, the entry of a full path taken
// literally ("\\?\"): no trailing blank or dot trimmed away.
std::string literalText(const std::string& path);
bool literalExists(const std::string& path);
void writeText(const std::string& path, const std::string& text);
void removeTree(const std::string& path);
std::vector<std::string> list(const std::string& dir);  // names, sorted

// What an install folder holds: its names and the bytes of the program and
// the uninstaller, to tell that a failed run changed nothing.
struct FolderState {
  std::vector<std::string> names;
  std::vector<unsigned char> program, uninstaller;
  bool operator==(const FolderState&) const = default;
};
FolderState folderState(const std::string& dir);

// The log: all lines, and the lines added since a mark.
std::vector<std::string> logLines();
size_t logMark();
std::vector<std::string> logSince(size_t mark);
// A log line without its "YYYY/MM/DD hh:mm:ss " prefix.
std::string message(const std::string& line);

// Registry (HKEY_CURRENT_USER).
struct RegValue {
  DWORD type = 0;
  std::vector<unsigned char> data;
  std::string text() const;  // REG_SZ / REG_EXPAND_SZ without the NUL
  uint32_t dword() const;
};
std::optional<RegValue> regGet(const std::string& key, const std::string& name);
bool regKeyExists(const std::string& key);
void regSetString(const std::string& key, const std::string& name, const std::string& value, DWORD type = REG_SZ);
void regSetDword(const std::string& key, const std::string& name, uint32_t value);
// Removes the key with everything under it; a registry link at or under it
// goes as a link, never what it leads to.
void regDeleteTree(const std::string& key);
// Makes HKCU\key a registry link (REG_OPTION_CREATE_LINK) to the existing
// key HKCU\target; false when that fails.
bool regMakeLink(const std::string& key, const std::string& target);
// The target a registry link at HKCU\key names; empty when the key there is
// no link (or missing).
std::string regLinkTarget(const std::string& key);
// The registry's own name of the key that HKCU\key opens (following links:
// "\REGISTRY\USER\<SID>\..."); empty when it cannot be opened.
std::string regNativeName(const std::string& key);
// Whether anything stands at HKCU\key: a key, or a registry link (followed
// or not).
bool regEntryExists(const std::string& key);

// Removes every trace of the product from the profile: install folder,
// links, both registry keys, data folders (and the log when asked).
void resetProduct(bool clearLog = false);

// Sets an environment variable of this process (and so of the children it
// starts) for one scope; empty value unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points TMP and TEMP at a fresh scratch folder for one scope, so that the
// setup's log of this process and of the children it starts goes there.
class ScopedTemp {
 public:
  explicit ScopedTemp(const std::string& tag);
  ~ScopedTemp();
  const std::string& dir() const { return dir_; }
  std::string log() const { return dir_ + "\\rolva-setup.log"; }

 private:
  std::string dir_;
  ScopedEnv tmp_, temp_;
};

// Lines of a file (split at "\n", no line ends kept).
std::vector<std::string> fileLines(const std::string& path);

// Windows of the application.
HWND waitWindow(const wchar_t* cls, DWORD timeoutMs);
bool waitNoWindow(const wchar_t* cls, DWORD timeoutMs);

// A thread running fn (CreateThread: the toolchain's thread model has no
// std::thread); join waits for it, and so does the destructor.
class Thread {
 public:
  explicit Thread(std::function<void()> fn);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  void join();

 private:
  std::function<void()> fn_;
  HANDLE h_ = nullptr;
};

// Asks done() every stepMs until it says yes (true) or timeoutMs have passed
// (false): the one polling loop of the tests.
bool waitFor(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs = 50);

// Waits for a file or folder to appear.
bool waitExists(const std::string& path, DWORD timeoutMs);
// Volume serial and file index of an existing path (0 when it cannot be read):
// changes when a file is replaced by another one under the same name.
uint64_t fileIdentity(const std::string& path);

// COM initialised (single-threaded apartment) on this thread while it lives.
// While it stands, HKEY_CURRENT_USER of this process is a scratch key whose
// Uninstall key is volatile, so that the lasting uninstall entry cannot be
// made under it (error 1021): an install's registration is refused. Gone,
// the real hive is back and the scratch key removed.
class RefusedRegistration {
 public:
  explicit RefusedRegistration(const std::string& tag);
  ~RefusedRegistration();
  RefusedRegistration(const RefusedRegistration&) = delete;
  RefusedRegistration& operator=(const RefusedRegistration&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string key_;
  HKEY root_ = nullptr;
  bool ok_ = false;
};

struct ComInit {
  ComInit();
  ~ComInit();
  ComInit(const ComInit&) = delete;
  ComInit& operator=(const ComInit&) = delete;
};

// A shell link's properties, read back through IShellLinkW after
// IPersistFile::Load; nullopt when it cannot be loaded. Needs COM.
struct LinkInfo {
  std::string target, arguments, workingDir, description, iconPath;
  int iconIndex = -1;
};
std::optional<LinkInfo> readLink(const std::string& path);

// A started process that is ended (terminated) and closed when the object
// goes, unless it has exited by itself.
class Child {
 public:
  explicit Child(HANDLE h = nullptr) : h_(h) {}
  Child(Child&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Child& operator=(Child&& o) noexcept;
  ~Child();
  HANDLE handle() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // True when the process has ended within timeoutMs.
  bool exited(DWORD timeoutMs = 0) const;

 private:
  HANDLE h_;
};

// The system clock, and when a process ended (0 while it runs), in
// milliseconds since 1601: for telling whether a wait ended with the process.
uint64_t clockMs();
uint64_t exitTimeMs(HANDLE process);

// Starts build/tests/fake_app.exe, or a copy of it at exe, with switches
// (see tests/fixtures/fake_app.cpp) and waits until it is ready.
Child startFakeApp(const std::string& switches, const std::string& exe = "");

// Waits until no command interpreter runs in this Wine (the one that deletes
// an uninstaller after its exit); false when one still runs after timeoutMs.
bool waitNoInterpreter(DWORD timeoutMs);

}  // namespace testutil

namespace testutil {

// A handle on a file without delete sharing (with read and write sharing,
// as a scanner opens a file that may still be written), given up by a
// thread after holdMs, or when the object goes, whichever comes first.
class HeldFor {
 public:
  HeldFor(const std::string& path, DWORD holdMs);
  ~HeldFor();
  HeldFor(const HeldFor&) = delete;
  HeldFor& operator=(const HeldFor&) = delete;
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
  HANDLE stop_;
  Thread thread_;
};

// How long a scanner holds a file in the tests, and whether that outlasts
// the setup's retries on a locked file (about two seconds).
struct ScannerHold {
  DWORD ms;
  bool outlastsRetries;
};
inline constexpr ScannerHold scannerHolds[] = {{0, false}, {400, false}, {10000, true}};

// Copies a file (replacing the target); false on failure.
bool copyFile(const std::string& from, const std::string& to);
// Waits until path no longer exists; false after timeoutMs.
bool waitGone(const std::string& path, DWORD timeoutMs);
// Waits until no uninstaller moved into %TEMP% to be deleted after its exit
// ("rolva-uninstall-*") is left there.
bool waitNoMovedUninstaller(DWORD timeoutMs);
// An installation laid out by hand as the setup would leave it: the setup
// as dir\uninstall.exe, the application as dir\Rolva.exe, both registry
// keys with their values (the uninstall commands quote dir\uninstall.exe),
// and a placeholder file for each link in the Start menu and on the desktop.
void seedInstallation(const std::string& dir);
// The names of the running processes whose parent is pid.
std::vector<std::string> childProcesses(DWORD pid);

// The SID of this process's user as text ("S-1-5-21-..."); empty when unknown.
std::string userSid();
// The run guard of that user, as a setup run takes it: one per user, in the
// global namespace.
std::string userRunGuard();

// What a task dialog was given, read back from the raw bytes of the
// TASKDIALOGCONFIG at their documented offsets (packed, 160 bytes on x86-64).
// Texts are UTF-8; std::nullopt stands for a null pointer.
struct SeenButton {
  int32_t id = 0;
  std::optional<std::string> text;
};
struct SeenTaskDialog {
  uint32_t cbSize = 0;
  uintptr_t parent = 0;
  uintptr_t instance = 0;
  uint32_t flags = 0;
  uint32_t commonButtons = 0;
  std::optional<std::string> title;
  uintptr_t icon = 0;
  std::optional<std::string> instruction;
  std::optional<std::string> content;
  uint32_t buttonCount = 0;
  bool buttonsNull = true;
  std::vector<SeenButton> buttons;
  int32_t defaultButton = 0;
  std::optional<std::string> verification;
  std::optional<std::string> footer;
  // Every other member (radio buttons, expanded text, footer icon, callback,
  // cxWidth) was 0.
  bool restZero = false;
  // The result pointers started at 0.
  bool resultsZero = false;
};
struct SeenMessageBox {
  uintptr_t owner = 0;
  std::string text;
  std::string caption;
  uint32_t flags = 0;
};

// Fake TaskDialogIndirect and MessageBoxW in the shell layer's procedure
// table for the lifetime of the object: each call is recorded and answered
// from a script (in order). An unscripted call is recorded, answered with
// E_UNEXPECTED or 0, and counted in `unscripted`. The real procedures are
// restored on destruction.
class FakeDialogs {
 public:
  FakeDialogs();
  ~FakeDialogs();
  FakeDialogs(const FakeDialogs&) = delete;
  FakeDialogs& operator=(const FakeDialogs&) = delete;

  // The next task dialog returns hr and, through its result pointers, button
  // and verified (also when hr is a failure, to show that they are ignored).
  void taskDialog(int32_t hr, int button, bool verified = false);
  // The next message box returns result.
  void messageBox(int result);

  std::vector<SeenTaskDialog> taskDialogs;
  std::vector<SeenMessageBox> messageBoxes;
  int unscripted = 0;

  struct TaskAnswer {
    int32_t hr;
    int button;
    bool verified;
  };
  std::vector<TaskAnswer> taskScript;
  std::vector<int> boxScript;
};

}  // namespace testutil

namespace testutil {

// ---- real dialogs on the (virtual) screen ----------------------------------

// One child window of a dialog.
struct Control {
  HWND hwnd = nullptr;
  std::string cls;
  int id = 0;
  DWORD style = 0;
  std::string text;
  RECT rect{};  // screen coordinates
};

// A visible top-level window of process pid titled exactly title, other than
// `except`; nullptr when none appears within timeoutMs.
HWND waitDialog(DWORD pid, const std::string& title, DWORD timeoutMs, HWND except = nullptr);
// The dialog's child windows in their order.
std::vector<Control> controls(HWND dialog);
std::string windowText(HWND w);
// Waits until the window is destroyed.
bool waitDestroyed(HWND w, DWORD timeoutMs);

// Presses: a button (BM_CLICK), the Esc key on the focused control, the
// close box of the title bar (WM_SYSCOMMAND SC_CLOSE, as the box sends it).
void click(HWND button);
void pressEsc(HWND dialog);
void closeBox(HWND dialog);

// The Linux path of a Windows path (Wine's own mapping); empty when unknown.
std::string unixPath(const std::string& windowsPath);
// A PNG of the window's rectangle on the screen, taken by ImageMagick's
// "import" (a Linux program started from here); true once the file is
// complete.
bool screenshot(HWND w, const std::string& pngPath);
// How many pixels of the icon shown in an SS_ICON control differ from icon
// `id` of `module` (an executable's path, or "" with a system icon id) drawn
// at the same size on the same background; -1 when it cannot be told.
int iconDifference(HWND iconControl, const std::string& module, int id);

// Waits for a process to end; its exit code, or -1 after timeoutMs.
int waitExit(HANDLE process, DWORD timeoutMs);
// Running processes with this file name (e.g. "Rolva.exe").
std::vector<DWORD> processesNamed(const std::string& exeName);

}  // namespace testutil

namespace testutil {

// ---- installations under stress --------------------------------------------

// Writes bytes to a file (replacing it); false on failure.
bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// The demo program with a few bytes appended: it still runs, and it tells a
// previous version apart from the one the setup carries.
std::vector<unsigned char> previousProgram();

// What keeps the installation in dir from being the complete one that a
// silent install with the real setup makes: the program equal to the
// payload, the uninstaller equal to the setup, both Start-menu links (and
// both desktop links when `desktop`) pointing into dir, the uninstall entry
// and App Paths naming dir. Empty when the installation is complete. (Wine
// keeps a link's target in the ANSI code page: letters outside it read back
// as "?", and that reading counts as the program's path.)
std::vector<std::string> installFaults(const std::string& dir, bool desktop = true);
// What is left of the product: the folder dir, the four links, the two
// registry keys. Empty when nothing is left.
std::vector<std::string> productTraces(const std::string& dir);
// True when name is one the setup may leave in its folder: the program and
// the uninstaller with their ".new" and ".old" companions.
bool productFileName(const std::string& name);

// A visible top-level window of class cls that belongs to process pid.
HWND waitWindowOf(DWORD pid, const wchar_t* cls, DWORD timeoutMs);
// Starts program and waits for its application window; true when it
// appeared. The program is ended in any case.
bool appStarts(const std::string& program);

// Maps drive letter: to folder for this Wine prefix (a link in its
// dosdevices folder, made by /bin/ln); false when that fails.
bool mapDrive(char letter, const std::string& folder);
void unmapDrive(char letter);

// A link at link (a full path, its last name taken literally, blanks and
// dots at the end included) to target, an existing file or folder. Wine 8
// makes no links of its own (CreateSymbolicLinkW reports success and makes
// nothing; junctions fail), so this is a Unix symbolic link made by /bin/ln:
// Wine lists a link to a folder as a reparse point, a link to a file as a
// plain file. False when it cannot be made.
bool makeLink(const std::string& link, const std::string& target);
// Removes a link itself, never what it leads to (Wine cannot remove a Unix
// link to a folder: /bin/rm does then). False when it stays.
bool removeLink(const std::string& link);

}  // namespace testutil

namespace testutil {

// ---- the machine outside the product ---------------------------------------

// What stands at each name: a map from a full path (or a registry key and
// value name) to a text that changes whenever the entry does.
using State = std::map<std::string, std::string>;

// How a snapshot treats one entry: recorded, left out itself (a folder's
// contents are still recorded), or left out with all it holds.
enum class Take { Entry, NotEntry, NotTree };

// Every entry under root, root itself included: attributes, and for a file
// its size and a digest of its bytes. A link (a reparse point) is recorded
// as itself and never entered. `take` decides per full path; an entry that
// cannot be read is recorded as such.
State treeState(const std::string& root, const std::function<Take(const std::string& path)>& take);
// A tree's state with each entry's identity but not its number of names
// (the user's file whose second name of ours goes is as it was); and with
// the identity of a file only where it has second names (a file of ours
// written anew is as it was, a second name turned into a copy is not).
State identityOnly(State s);
State secondNamesOnly(State s);
// Every key and value under HKEY_CURRENT_USER but the keys named in skip
// (paths below HKEY_CURRENT_USER, with everything under them): each value's
// type and a digest of its data. A registry link is recorded as itself
// (its SymbolicLinkValue), never followed.
State registryState(const std::vector<std::string>& skip);
// The values of one key and its subkeys as registryState records them.
State registryKeyState(const std::string& key);
// Registry links (keys made with REG_OPTION_CREATE_LINK, whose
// SymbolicLinkValue names another key): the native name of a key under
// HKEY_CURRENT_USER; a link at key leading to targetKey (false when it cannot
// be made); the text a link leads to, nullopt when key is no link; a link
// removed as a link, never what it leads to; every link at or under key
// removed so. registryState records a link as a link and never enters it.
bool regRemoveLink(const std::string& key);
void regRemoveLinksUnder(const std::string& key);
// What differs from before to after, one line per entry ("changed X",
// "new X", "gone X"), in order of the names.
std::vector<std::string> stateDiff(const State& before, const State& after);

}  // namespace testutil
