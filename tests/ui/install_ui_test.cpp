// The interactive install in real windows: the real Rolva-Setup.exe without
// switches, its task dialogs found on the screen and answered by pressing
// their buttons; screenshots of each dialog go to build\screenshots.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>

#include "testutil.h"
#include "win/error.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

// Each test starts the real setup through SetupRun, finds its dialogs by process id and title,
// reads their child controls as a list of Control records and answers by clicking or pressing
// keys. The usual path is confirmation, its destruction, then a second dialog, then the exit code,
// and only after that the log, files, links and registry entry are checked. The InstallUi fixture
// clears the product before and after each test, and tests that loop over cases clear it again for
// each case. HeldGuard plays a competing run by owning the mutex that the setup waits for.
const std::string uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const std::string installTitle = "Установка Rolva";
// Compared as a whole string with one static control of the dialog, so any change to the setup's
// wording, even a space or a dash, has to be made here too.
const std::string description =
    "Два ярлыка: «Rolva» — приложение пассажира и водителя, «Rolva — Админка» — управление сервисом. "
    "Данные у них общие: правила из админки сразу приходят в приложение. Работает без интернета. "
    "Ставится только для вашей учётной записи, права администратора не нужны.";
const char* const links[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
// Milliseconds for a dialog to appear or go away. The waits for the completion dialog use 120000
// instead, because the installation itself runs in that time.
constexpr DWORD dialogWait = 30000;

// Wine draws the title bar itself (no window manager runs on the virtual
// screen), so that the screenshots show the title and the close box.
class WineTitleBars : public ::testing::Environment {
 public:
  void SetUp() override {
    // Has to be read before the value is written: writing creates the key, and TearDown would then
    // no longer know whether the key was there before the tests.
    created_ = !regKeyExists(key);
    regSetString(key, "Managed", "N");
  }
  void TearDown() override {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
      RegDeleteValueW(k, L"Managed");
      RegCloseKey(k);
    }
    // The whole key goes only if SetUp found none; otherwise just the value is deleted and the
    // other settings under the key stay.
    if (created_) regDeleteTree(key);
  }

 private:
  // The same path stands as a wide literal in TearDown, so the two must be changed together.
  const std::string key = "Software\\Wine\\X11 Driver";
  bool created_ = false;
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object and deletes it, so nothing here may do so.
const auto* const titleBars = ::testing::AddGlobalTestEnvironment(new WineTitleBars);

std::string shotPath(const std::string& name) {
  std::string dir = buildDir() + "\\screenshots";
  // The result is ignored on purpose of reuse: from the second screenshot on the folder exists
  // already and the call fails harmlessly. Only the last folder level is created, so the build
  // folder must be there.
  CreateDirectoryW(win::Utf16(dir), nullptr);
  return dir + "\\" + name;
}

// One run of the real setup; killed if a test leaves it behind.
class SetupRun {
 public:
  // The log position is taken in the initializer list, before the process starts, so that log()
  // includes the first lines the setup writes.
  explicit SetupRun(const std::string& args = "") : mark_(logMark()) {
    proc_ = start(q(setupExe()) + (args.empty() ? "" : " " + args));
    pid_ = proc_ ? GetProcessId(proc_) : 0;
  }
  // A failed ASSERT leaves the test early with the setup's dialog still open. The zero wait only
  // asks whether the process has ended, and one that has not is terminated, so it does not stay on
  // the screen for the next test.
  ~SetupRun() {
    if (proc_) {
      if (WaitForSingleObject(proc_, 0) != WAIT_OBJECT_0) TerminateProcess(proc_, 99);
      CloseHandle(proc_);
    }
  }
  DWORD pid() const { return pid_; }
  // Waits up to a minute for the process to end. Call it before checking the log or the disk,
  // since until then the setup may still be writing.
  int exitCode() { return waitExit(proc_, 60000); }
  // Gives the process half a second to end before calling it running, so a setup that is just
  // closing is not mistaken for one that stays open.
  bool running() const { return WaitForSingleObject(proc_, 500) == WAIT_TIMEOUT; }
  std::vector<std::string> log() const { return logSince(mark_); }

 private:
  size_t mark_;
  HANDLE proc_ = nullptr;
  DWORD pid_ = 0;
};

// Matches a whole element, not a part of one. Checks for a beginning use rfind(prefix, 0) == 0
// instead.
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::vector<std::string> staticTexts(const std::vector<Control>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs)
    if (c.cls == "Static" && !c.text.empty()) out.push_back(c.text);
  return out;
}

// Returns a pointer into the caller's vector, or null if there is no such button. The vector must
// outlive the pointer: byId(controls(d), id)->hwnd is fine within one expression, but a stored
// pointer needs a stored vector. The other finders below work the same way.
const Control* byId(const std::vector<Control>& cs, int id) {
  for (const auto& c : cs)
    if (c.cls == "Button" && c.id == id) return &c;
  return nullptr;
}

// Button types are numbers in the low bits of the style, not separate flags, so they are masked
// out and compared whole. A command link has one type when plain and another when it is the
// default button, and both are accepted.
const Control* commandLink(const std::vector<Control>& cs) {
  for (const auto& c : cs)
    if (c.cls == "Button" && ((c.style & BS_TYPEMASK) == BS_COMMANDLINK || (c.style & BS_TYPEMASK) == BS_DEFCOMMANDLINK))
      return &c;
  return nullptr;
}

const Control* checkBox(const std::vector<Control>& cs) {
  for (const auto& c : cs)
    if (c.cls == "Button" && (c.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) return &c;
  return nullptr;
}

const Control* iconControl(const std::vector<Control>& cs) {
  for (const auto& c : cs)
    if (c.cls == "Static" && (c.style & SS_TYPEMASK) == SS_ICON) return &c;
  return nullptr;
}

// The executable behind a window.
std::string processImage(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return {};
  wchar_t buf[MAX_PATH];
  // On input the size of the buffer in characters, on success the length of the path without its
  // terminator, hence the view of exactly n characters. A path that does not fit makes the call
  // fail and gives an empty string.
  DWORD n = MAX_PATH;
  std::string out = QueryFullProcessImageNameW(h, 0, buf, &n) ? win::fromUtf16(std::wstring_view(buf, n)) : "";
  CloseHandle(h);
  return out;
}

DPI_AWARENESS awareness(HWND w) { return GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(w)); }

// Checks the confirmation dialog on the screen.
void expectConfirmation(HWND dlg, const std::string& instruction, const std::string& verb, const std::string& dir) {
  // One snapshot of the controls serves all the checks, and link, box and icon point into it, so
  // it must stay in scope to the end. The ASSERTs return only from this function, which is why the
  // caller wraps the call in ASSERT_NO_FATAL_FAILURE.
  auto cs = controls(dlg);
  auto texts = staticTexts(cs);
  EXPECT_TRUE(has(texts, instruction)) << instruction;
  EXPECT_TRUE(has(texts, description));
  EXPECT_TRUE(has(texts, "Версия 1.0.0."));
  const Control* link = commandLink(cs);
  ASSERT_NE(link, nullptr) << "the install button is drawn as a command link";
  EXPECT_EQ(link->id, 100);
  // The label and its note come back as one text split by a line break. For a first install it is
  // "Установить", a line break, then "Папка: " and the folder.
  EXPECT_EQ(link->text, verb + "\nПапка: " + dir);
  const Control* box = checkBox(cs);
  ASSERT_NE(box, nullptr) << "the verification check box";
  EXPECT_EQ(box->text, "Создать ярлыки на рабочем столе");
  EXPECT_EQ(SendMessageW(box->hwnd, BM_GETCHECK, 0, 0), BST_CHECKED);
  ASSERT_NE(byId(cs, IDCANCEL), nullptr);
  EXPECT_EQ(byId(cs, IDCANCEL)->text, "Отмена") << "in Russian, whatever the language of Windows";
  const Control* icon = iconControl(cs);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(iconDifference(icon->hwnd, setupExe(), 1), 0) << "the setup's own icon 1";
  EXPECT_EQ(awareness(dlg), DPI_AWARENESS_PER_MONITOR_AWARE) << "DPI awareness from the manifest";
}

// The Start menu links are required in either case. The desktop links must match the flag, so with
// false the check fails if one of them exists.
void expectInstalled(const std::string& dir, bool desktop) {
  EXPECT_TRUE(exists(dir + "\\Rolva.exe"));
  EXPECT_TRUE(exists(dir + "\\uninstall.exe"));
  for (const char* l : links) {
    EXPECT_TRUE(exists(programsDir() + "\\" + l)) << l;
    EXPECT_EQ(exists(desktopDir() + "\\" + l), desktop) << l;
  }
  auto v = regGet(uninstallKey, "DisplayVersion");
  // Stops before the optional is dereferenced; an entry without the value is then a test failure
  // and not a crash.
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->text(), "1.0.0");
  auto loc = regGet(uninstallKey, "InstallLocation");
  ASSERT_TRUE(loc.has_value());
  EXPECT_EQ(loc->text(), dir);
}

class InstallUi : public ::testing::Test {
 protected:
  void SetUp() override { resetProduct(); }
  void TearDown() override {
    // A program started from the completion dialog may outlive a failed test. It is ended before
    // the reset, since Windows does not delete the file of a running executable.
    for (DWORD pid : processesNamed("Rolva.exe")) {
      HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
      if (h) TerminateProcess(h, 0), CloseHandle(h);
    }
    resetProduct();
  }
};

}  // namespace

// Each variant of the confirmation, answered with the command link and the
// box left ticked; the completion dialog is closed with its Close button.
TEST_F(InstallUi, VariantsWithDesktopLinks) {
  struct Case {
    const char* name;
    std::optional<std::string> registered;  // nullopt: nothing installed
    std::string instruction, verb;
  };
  const Case cases[] = {
      {"install_first.png", std::nullopt, "Установить Rolva?", "Установить"},
      {"install_update.png", "0.9.0", "Обновить Rolva до версии 1.0.0?", "Обновить"},
      {"install_reinstall.png", "1.0.0", "Установить Rolva заново?", "Переустановить"},
  };
  const std::string dir = defaultInstallDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not once per case, so each round clears what the previous one
    // installed.
    resetProduct();
    if (c.registered) {
      seedInstallation(dir);
      // Seeded before the setup starts, as the registered version decides the wording: none gives
      // "Установить", 0.9.0 gives "Обновить", and 1.0.0, the setup's own version, gives
      // "Переустановить".
      regSetString(uninstallKey, "DisplayVersion", *c.registered);
    }
    SetupRun setup;
    HWND dlg = waitDialog(setup.pid(), installTitle, dialogWait);
    ASSERT_NE(dlg, nullptr) << "confirmation dialog";
    ASSERT_NO_FATAL_FAILURE(expectConfirmation(dlg, c.instruction, c.verb, dir));
    EXPECT_TRUE(screenshot(dlg, shotPath(c.name)));
    click(commandLink(controls(dlg))->hwnd);
    ASSERT_TRUE(waitDestroyed(dlg, dialogWait));

    // Confirmation and completion dialog bear the same title. The first must therefore be gone,
    // and its handle is passed along, so that it is not taken for the second.
    HWND done = waitDialog(setup.pid(), installTitle, 120000, dlg);
    ASSERT_NE(done, nullptr) << "completion dialog";
    auto cs = controls(done);
    auto texts = staticTexts(cs);
    EXPECT_TRUE(has(texts, "Rolva установлен"));
    EXPECT_TRUE(has(texts, "Ярлыки «Rolva» и «Rolva — Админка» — в меню «Пуск» и на рабочем столе."));
    const Control* launch = byId(cs, 101);
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->text, "Запустить");
    const Control* close = byId(cs, IDCANCEL);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text, "Закрыть") << "in Russian, whatever the language of Windows";
    ASSERT_NE(iconControl(cs), nullptr);
    EXPECT_EQ(iconDifference(iconControl(cs)->hwnd, setupExe(), 1), 0);
    if (!c.registered) {
      EXPECT_TRUE(screenshot(done, shotPath("install_done.png")));
    }
    click(close->hwnd);

    EXPECT_EQ(setup.exitCode(), 0);
    auto log = setup.log();
    EXPECT_TRUE(has(log, "install to " + dir + ", desktop shortcuts: true"));
    EXPECT_TRUE(has(log, "installed"));
    expectInstalled(dir, true);
    EXPECT_TRUE(processesNamed("Rolva.exe").empty()) << "Close does not start the program";
  }
}

// One of the two desktop links cannot be written (a folder of the user's
// stands at its name): the completion dialog names that link, not both.
TEST_F(InstallUi, OneDesktopLinkFailedIsNamed) {
  const std::string dir = scratchDir("ui-onelink") + "\\Rolva";
  const std::string blocked = desktopDir() + "\\Rolva — Админка.lnk";
  // A folder in place of the link file makes writing that link fail, while the other desktop link
  // can still be made. The file inside keeps the folder from being removed as an empty one, and
  // its survival is checked at the end.
  CreateDirectoryW(win::Utf16(blocked), nullptr);
  writeText(blocked + "\\keep", "x");
  SetupRun setup("/D=" + dir);
  HWND dlg = nullptr;
  dlg = waitDialog(setup.pid(), installTitle, dialogWait);
  ASSERT_NE(dlg, nullptr);
  ASSERT_NE(commandLink(controls(dlg)), nullptr);
  click(commandLink(controls(dlg))->hwnd);
  ASSERT_TRUE(waitDestroyed(dlg, dialogWait));

  HWND done = waitDialog(setup.pid(), installTitle, 120000, dlg);
  ASSERT_NE(done, nullptr);
  auto cs = controls(done);
  EXPECT_TRUE(has(staticTexts(cs), "Ярлыки «Rolva» и «Rolva — Админка» — в меню «Пуск»; ярлык «Rolva — Админка» "
                                   "на рабочем столе создать не удалось."))
      << testing::PrintToString(staticTexts(cs));
  ASSERT_NE(byId(cs, IDCANCEL), nullptr);
  click(byId(cs, IDCANCEL)->hwnd);
  // A missing desktop link is reported in the dialog but does not count as a failed install.
  EXPECT_EQ(setup.exitCode(), 0);
  EXPECT_TRUE(exists(blocked + "\\keep"));
  removeTree(blocked);
  removeTree(desktopDir() + "\\Rolva.lnk");
  resetProduct();
  // Cuts the last path component, so the scratch folder above "Rolva" goes too, not just the
  // install folder.
  removeTree(dir.substr(0, dir.rfind('\\')));
}

// The box unticked: no desktop links; "Запустить" starts the program.
TEST_F(InstallUi, BoxUntickedAndLaunch) {
  const std::string dir = scratchDir("ui-untick") + "\\Rolva";
  SetupRun setup("/D=" + dir);
  HWND dlg = waitDialog(setup.pid(), installTitle, dialogWait);
  ASSERT_NE(dlg, nullptr);
  auto cs = controls(dlg);
  ASSERT_NE(checkBox(cs), nullptr);
  ASSERT_NE(commandLink(cs), nullptr);
  click(checkBox(cs)->hwnd);
  // The click need not have taken effect when click() returns, so the state is polled for up to
  // 100 times 50 ms, about five seconds. Pressing the command link before the box has changed
  // could install with the desktop links still on.
  for (int i = 0; i < 100 && SendMessageW(checkBox(cs)->hwnd, BM_GETCHECK, 0, 0) != BST_UNCHECKED; ++i) Sleep(50);
  ASSERT_EQ(SendMessageW(checkBox(cs)->hwnd, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  click(commandLink(cs)->hwnd);
  ASSERT_TRUE(waitDestroyed(dlg, dialogWait));

  HWND done = waitDialog(setup.pid(), installTitle, 120000, dlg);
  ASSERT_NE(done, nullptr);
  auto dcs = controls(done);
  EXPECT_TRUE(has(staticTexts(dcs), "Ярлыки «Rolva» и «Rolva — Админка» — в меню «Пуск»."));
  ASSERT_NE(byId(dcs, 101), nullptr);
  click(byId(dcs, 101)->hwnd);
  // The setup ends by itself after starting the program; it does not wait for the program to be
  // closed.
  EXPECT_EQ(setup.exitCode(), 0);
  EXPECT_TRUE(has(setup.log(), "install to " + dir + ", desktop shortcuts: false"));
  expectInstalled(dir, false);

  HWND app = waitWindow(L"RolvaAppWindow", 30000);
  ASSERT_NE(app, nullptr) << "the program was started";
  EXPECT_EQ(processImage(app), dir + "\\Rolva.exe") << "the installed copy";
  // The program is asked to close and its window waited for before the folder is deleted, because
  // a running executable would keep its file in place.
  PostMessageW(app, WM_CLOSE, 0, 0);
  EXPECT_TRUE(waitNoWindow(L"RolvaAppWindow", 10000));
  removeTree(dir.substr(0, dir.rfind('\\')));
}

// Cancel, Esc and the close box: exit code 2, "cancelled", nothing changed.
TEST_F(InstallUi, Declined) {
  struct Case {
    const char* what;
    bool update;  // over a registered 0.9.0
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*answer)(HWND);
  };
  const Case cases[] = {
      {"Cancel", false, [](HWND d) { click(byId(controls(d), IDCANCEL)->hwnd); }},
      {"Esc", false, [](HWND d) { pressEsc(d); }},
      {"close box", false, [](HWND d) { closeBox(d); }},
      {"Esc over 0.9.0", true, [](HWND d) { pressEsc(d); }},
  };
  const std::string dir = defaultInstallDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetProduct();
    if (c.update) {
      seedInstallation(dir);
      regSetString(uninstallKey, "DisplayVersion", "0.9.0");
    }
    // Listed after seeding and before the setup starts, so that the comparison after the refusal
    // shows any file added or removed by the run.
    const auto before = c.update ? list(dir) : std::vector<std::string>{};
    SetupRun setup;
    HWND dlg = waitDialog(setup.pid(), installTitle, dialogWait);
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(byId(controls(dlg), IDCANCEL), nullptr);
    c.answer(dlg);
    EXPECT_EQ(setup.exitCode(), 2);
    auto log = setup.log();
    EXPECT_TRUE(has(log, "cancelled"));
    // rfind with position 0 looks only at the beginning of the line. The "install to" line marks
    // the start of an installation, so a declined run must not have logged one.
    for (const auto& l : log) EXPECT_EQ(l.rfind("install to ", 0), std::string::npos) << l;
    if (c.update) {
      EXPECT_EQ(list(dir), before);
      EXPECT_EQ(regGet(uninstallKey, "DisplayVersion")->text(), "0.9.0");
    } else {
      EXPECT_FALSE(exists(dir));
      EXPECT_FALSE(regKeyExists(uninstallKey));
      for (const char* l : links) {
        EXPECT_FALSE(exists(programsDir() + "\\" + l));
        EXPECT_FALSE(exists(desktopDir() + "\\" + l));
      }
    }
  }
}

// The dialog comes from common controls version 6, which the manifest asks
// for, although every library is loaded from the system folder only: the
// process holds one comctl32, from the side-by-side store.
TEST_F(InstallUi, CommonControlsFromSideBySideStore) {
  resetProduct();
  SetupRun setup;
  HWND dlg = waitDialog(setup.pid(), installTitle, dialogWait);
  ASSERT_NE(dlg, nullptr);
  std::vector<std::string> comctl;
  // Taken while the dialog is on the screen, since the library that draws it is certain to be
  // loaded by then.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, setup.pid());
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  MODULEENTRY32W m{};
  // Module32FirstW fails if the structure's size is not filled in beforehand.
  m.dwSize = sizeof m;
  for (BOOL more = Module32FirstW(snap, &m); more; more = Module32NextW(snap, &m)) {
    std::string path = win::fromUtf16(m.szExePath);
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    // The 13 characters include the leading backslash, so only a file named exactly comctl32.dll
    // counts and not one whose name merely ends that way. The path was put in lower case first
    // because the loader may report any case.
    if (path.size() >= 13 && path.compare(path.size() - 13, 13, "\\comctl32.dll") == 0) comctl.push_back(path);
  }
  CloseHandle(snap);
  // The message is built only when the count is wrong, so after the empty case is split off there
  // are at least two entries to name.
  ASSERT_EQ(comctl.size(), 1u) << (comctl.empty() ? "no comctl32 loaded" : comctl[0] + " and " + comctl[1]);
  EXPECT_NE(comctl[0].find("\\winsxs\\"), std::string::npos) << comctl[0];
  EXPECT_NE(comctl[0].find("common-controls"), std::string::npos) << comctl[0];
  pressEsc(dlg);
  EXPECT_EQ(setup.exitCode(), 2);
}

// An install that fails after the confirmation: the error report, then exit 1.
TEST_F(InstallUi, ErrorReport) {
  const std::string scratch = scratchDir("ui-error");
  const std::string file = scratch + "\\file";
  // A file stands where the install folder's parent should be, so creating the folder fails
  // whatever rights the user has.
  writeText(file, "not a folder");
  const std::string dir = file + "\\Rolva";
  SetupRun setup("/D=" + dir);
  HWND dlg = waitDialog(setup.pid(), installTitle, dialogWait);
  ASSERT_NE(dlg, nullptr);
  ASSERT_NE(commandLink(controls(dlg)), nullptr);
  click(commandLink(controls(dlg))->hwnd);
  ASSERT_TRUE(waitDestroyed(dlg, dialogWait));

  // The report is titled "Rolva" and not "Установка Rolva", so it needs no old handle to be told
  // from the confirmation.
  HWND report = waitDialog(setup.pid(), "Rolva", dialogWait);
  ASSERT_NE(report, nullptr) << "the error report";
  auto cs = controls(report);
  auto texts = staticTexts(cs);
  EXPECT_TRUE(has(texts, "Установка не завершена"));
  bool content = false;
  std::string cause;  // the Russian words the report gives for the cause
  for (const auto& t : texts)
    if (t.rfind("не удалось создать папку " + dir + ": ", 0) == 0 &&
        t.ends_with("\n\nПодробности — в журнале: " + logFile())) {
      content = true;
      // The text is the opening with the folder, the cause, then the pointer to the log. Cutting
      // the first part by its length here and the last part in the next step leaves only the
      // cause. Lengths are in bytes on both sides, so the Cyrillic letters do not upset the count.
      cause = t.substr(("не удалось создать папку " + dir + ": ").size());
      cause.resize(cause.size() - ("\n\nПодробности — в журнале: " + logFile()).size());
    }
  EXPECT_TRUE(content) << "the error and the log path";
  const Control* icon = iconControl(cs);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(iconDifference(icon->hwnd, "", 32513 /* IDI_ERROR */), 0) << "the system's error icon";
  EXPECT_TRUE(screenshot(report, shotPath("error_report.png")));
  // Still open until it is closed.
  EXPECT_TRUE(setup.running());
  ASSERT_NE(byId(cs, IDCANCEL), nullptr);
  EXPECT_EQ(byId(cs, IDCANCEL)->text, "Закрыть");
  click(byId(cs, IDCANCEL)->hwnd);
  EXPECT_EQ(setup.exitCode(), 1);
  auto log = setup.log();
  bool logged = false;
  for (const auto& l : log) logged |= l.rfind("error: не удалось создать папку " + dir + ": ", 0) == 0;
  EXPECT_TRUE(logged);
  // The same cause: in the setup's own Russian words in the report (a path
  // under a file: Windows says the path or the folder name is wrong), in
  // Windows' English words in the log.
  bool same = false;
  // Which of these codes the system gives for a path under a file can differ. The English text in
  // the log shows which one it was, and the report's cause is then held against the Russian words
  // for that same code. If no code fits the log, the check after the loop fails, so the comparison
  // cannot be skipped unnoticed.
  for (uint32_t code : {ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY, ERROR_FILE_NOT_FOUND})
    if (has(log, "error: не удалось создать папку " + dir + ": " + win::Error::Win(code).text())) {
      same = true;
      EXPECT_EQ(cause, win::Error::Win(code).userText()) << code;
      EXPECT_FALSE(win::russianWords(code).empty()) << code;
    }
  EXPECT_TRUE(same) << testing::PrintToString(log) << cause;
  EXPECT_FALSE(regKeyExists(uninstallKey));
  removeTree(scratch);
}

namespace {

// Another run holding the guard, as seen from here: the user's own guard.
class HeldGuard {
 public:
  // The mutex is created as owned by the calling thread. Windows lets only the owning thread
  // release it, so release() must be called on the thread that built the object.
  HeldGuard() : h_(CreateMutexW(nullptr, TRUE, win::Utf16(userRunGuard()))) {}
  ~HeldGuard() { release(); }
  explicit operator bool() const { return h_ != nullptr; }
  // Called by the test to let the setup go on and again by the destructor. Clearing the handle
  // makes the second call do nothing.
  void release() {
    if (!h_) return;
    ReleaseMutex(h_);
    CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// Confirms the install in the dialog on the screen.
void confirm(SetupRun& setup, HWND& dlg) {
  dlg = waitDialog(setup.pid(), installTitle, dialogWait);
  ASSERT_NE(dlg, nullptr);
  ASSERT_NE(commandLink(controls(dlg)), nullptr);
  click(commandLink(controls(dlg))->hwnd);
  ASSERT_TRUE(waitDestroyed(dlg, dialogWait));
}

}  // namespace

// While another run changes the machine, a run that has to wait says so in
// a dialog: Cancel ends it (exit code 2) with nothing changed; when the
// other run ends, the dialog goes by itself and the install goes on.
TEST_F(InstallUi, WaitsForAnotherRunInADialog) {
  const std::string dir = scratchDir("ui-wait") + "\\Rolva";
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "Cancel" : "the other run ends");
    resetProduct();
    // Declared before the setup, and so destroyed after it: if an ASSERT ends the round early, the
    // setup is terminated while the guard is still held and does not get the chance to install.
    HeldGuard other;
    ASSERT_TRUE(other);
    SetupRun setup("/D=" + dir);
    HWND dlg = nullptr;
    ASSERT_NO_FATAL_FAILURE(confirm(setup, dlg));
    HWND waiting = waitDialog(setup.pid(), installTitle, dialogWait, dlg);
    ASSERT_NE(waiting, nullptr) << "the waiting dialog";
    auto cs = controls(waiting);
    EXPECT_TRUE(has(staticTexts(cs), "Подождите")) << testing::PrintToString(staticTexts(cs));
    EXPECT_TRUE(has(staticTexts(cs), "Другая установка или удаление Rolva ещё не завершены. Установка подождёт их "
                                     "окончания не дольше минуты."));
    ASSERT_NE(byId(cs, IDCANCEL), nullptr);
    EXPECT_EQ(byId(cs, IDCANCEL)->text, "Отмена");
    if (cancel) {
      EXPECT_TRUE(screenshot(waiting, shotPath("install_waiting.png")));
      click(byId(cs, IDCANCEL)->hwnd);
      EXPECT_EQ(setup.exitCode(), 2);
      const auto log = setup.log();
      EXPECT_TRUE(has(log, "waiting for another run of the setup to end (" + userRunGuard() + ")"))
          << testing::PrintToString(log);
      EXPECT_TRUE(has(log, "cancelled"));
      // Only the parent scratch folder was made by the test, so the install folder would exist
      // only if the cancelled run had created it. This is also why the cancelling round comes
      // first.
      EXPECT_FALSE(exists(dir));
      EXPECT_FALSE(regKeyExists(uninstallKey));
      continue;
    }
    // Everything from here on belongs to the round in which the other run ends. Nobody touches the
    // dialog, so its disappearance must come from the released guard.
    other.release();
    ASSERT_TRUE(waitDestroyed(waiting, dialogWait)) << "the dialog goes once the other run has ended";
    HWND done = waitDialog(setup.pid(), installTitle, 120000, waiting);
    ASSERT_NE(done, nullptr) << "completion dialog";
    EXPECT_TRUE(has(staticTexts(controls(done)), "Rolva установлен"));
    pressEsc(done);
    closeBox(done);
    EXPECT_EQ(setup.exitCode(), 0);
    expectInstalled(dir, true);
  }
  resetProduct();
  removeTree(dir.substr(0, dir.rfind('\\')));
}

// The last dialog holds nothing: a silent run (a package manager's update)
// while «Rolva установлен» stays open goes through at once.
TEST_F(InstallUi, SilentRunWhileTheLastDialogIsOpen) {
  const std::string dir = scratchDir("ui-last") + "\\Rolva";
  SetupRun setup("/D=" + dir);
  HWND dlg = nullptr;
  ASSERT_NO_FATAL_FAILURE(confirm(setup, dlg));
  HWND done = waitDialog(setup.pid(), installTitle, 120000, dlg);
  ASSERT_NE(done, nullptr);

  // Marked only once the first run shows its last dialog, so that the lines of its own
  // installation are not counted with those of the silent run.
  size_t mark = logMark();
  HANDLE silent = start(q(setupExe()) + " /S " + q("/D=" + dir));
  ASSERT_TRUE(silent);
  const int code = waitExit(silent, 120000);
  CloseHandle(silent);
  EXPECT_EQ(code, 0);
  bool waited = false;
  // The flag collects over all lines; a single line beginning with the waiting notice is enough to
  // fail the check.
  for (const auto& l : logSince(mark)) waited |= l.rfind("waiting for another run", 0) == 0;
  EXPECT_FALSE(waited) << "nothing to wait for";
  // Checked after the silent run has ended, which proves that the first setup was open the whole
  // time and that the silent run did not get through just because it had closed.
  EXPECT_TRUE(setup.running()) << "the first run's dialog is still open";
  pressEsc(done);
  closeBox(done);
  EXPECT_EQ(setup.exitCode(), 0);
  expectInstalled(dir, true);
  resetProduct();
  removeTree(dir.substr(0, dir.rfind('\\')));
}
