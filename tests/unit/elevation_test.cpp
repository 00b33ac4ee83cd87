// Elevated as another user: the decision, through fake window and token
// calls, and a refused run that changes nothing. Under Wine every process is
// elevated and there is only one user, so the refusing rows are shown here.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "elevation.h"
#include "log.h"
#include "path.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

const uintptr_t shellWindow = 0x5150, trayWindow = 0x7A7, desktopWindow = 0x10;

// What the fakes answer.
struct Machine {
  bool elevationKnown = true;  // TokenElevation can be read
  bool elevated = true;
  uintptr_t shell = shellWindow;  // GetShellWindow: 0 when no shell registered one
  uintptr_t tray = 0;             // the taskbar's window (class Shell_TrayWnd): 0 when none
  DWORD shellPid = GetCurrentProcessId();    // behind the shell window (0: cannot be told)
  DWORD desktopPid = GetCurrentProcessId();  // behind the desktop window
  const char* self = "S-1-5-21-1-2-3-1001";   // the setup's user
  const char* other = "S-1-5-21-1-2-3-1001";  // the user of the process behind the window
  std::vector<std::string> asked;             // windows asked for their process
} machine;

std::vector<unsigned char> sidBytes(const char* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(win::Utf16(text), &sid)) return {};
  auto* p = static_cast<unsigned char*>(sid);
  std::vector<unsigned char> out(p, p + GetLengthSid(sid));
  LocalFree(sid);
  return out;
}

HWND WINAPI fakeShellWindow() { return reinterpret_cast<HWND>(machine.shell); }
HWND WINAPI fakeDesktopWindow() { return reinterpret_cast<HWND>(desktopWindow); }
HWND WINAPI fakeFindWindow(LPCWSTR cls, LPCWSTR) {
  return reinterpret_cast<HWND>(std::wstring_view(cls) == L"Shell_TrayWnd" ? machine.tray : 0);
}
DWORD WINAPI fakeThreadProcessId(HWND w, LPDWORD pid) {
  const uintptr_t window = reinterpret_cast<uintptr_t>(w);
  const bool shell = window == shellWindow;
  machine.asked.push_back(shell                     ? "shell"
                          : window == trayWindow    ? "tray"
                          : window == desktopWindow ? "desktop"
                                                    : "?");
  *pid = shell ? machine.shellPid : machine.desktopPid;
  return 1;
}
// The setup's own token is the pseudo handle; any other is the token of the
// process behind a window (opened for real: it is this process).
BOOL WINAPI fakeTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID out, DWORD size, PDWORD got) {
  if (cls == TokenElevation) {
    if (!machine.elevationKnown) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (size < sizeof(TOKEN_ELEVATION)) return FALSE;
    static_cast<TOKEN_ELEVATION*>(out)->TokenIsElevated = machine.elevated;
    *got = sizeof(TOKEN_ELEVATION);
    return TRUE;
  }
  if (cls != TokenUser) return FALSE;
  const std::vector<unsigned char> sid = sidBytes(token == GetCurrentProcessToken() ? machine.self : machine.other);
  const DWORD need = DWORD(sizeof(TOKEN_USER) + sid.size());
  *got = need;
  if (size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* user = static_cast<TOKEN_USER*>(out);
  auto* copy = static_cast<unsigned char*>(out) + sizeof(TOKEN_USER);
  memcpy(copy, sid.data(), sid.size());
  user->User.Sid = copy;
  user->User.Attributes = 0;
  return TRUE;
}

class ElevatedAs : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = {};
    win::Preset(win::procs::GetShellWindow, reinterpret_cast<void*>(&fakeShellWindow));
    win::Preset(win::procs::GetDesktopWindow, reinterpret_cast<void*>(&fakeDesktopWindow));
    win::Preset(win::procs::FindWindowW, reinterpret_cast<void*>(&fakeFindWindow));
    win::Preset(win::procs::GetWindowThreadProcessId, reinterpret_cast<void*>(&fakeThreadProcessId));
    win::Preset(win::procs::GetTokenInformation, reinterpret_cast<void*>(&fakeTokenInformation));
  }
  void TearDown() override {
    for (win::Proc* p : {&win::procs::GetShellWindow, &win::procs::GetDesktopWindow, &win::procs::FindWindowW,
                         &win::procs::GetWindowThreadProcessId, &win::procs::GetTokenInformation})
      win::Preset(*p, nullptr);
  }
};

const char* userA = "S-1-5-21-1-2-3-1001";
const char* userB = "S-1-5-21-1-2-3-1002";
const char* localSystem = "S-1-5-18";

// What the user reads, by the flow that was refused: it names the program
// that was started (the setup, or the uninstaller) and the reason.
const std::string refusal =
    "установщик запущен с правами администратора от имени другой учётной записи — запустите его без прав "
    "администратора";
const std::string uninstallRefusal =
    "программа удаления запущена с правами администратора от имени другой учётной записи — запустите её без "
    "прав администратора";
const std::string systemRefusal =
    "установщик запущен от имени системной учётной записи — запустите его от имени пользователя, которому "
    "нужен Rolva";
const std::string systemUninstallRefusal =
    "программа удаления запущена от имени системной учётной записи — запустите её от имени пользователя, у "
    "которого установлен Rolva";
const std::string noShellRefusal =
    "установщик запущен с правами администратора, а рабочий стол пользователя не найден: неизвестно, для кого "
    "устанавливать Rolva — запустите его без прав администратора";
const std::string noShellUninstallRefusal =
    "программа удаления запущена с правами администратора, а рабочий стол пользователя не найден: неизвестно, у "
    "кого удалять Rolva — запустите её без прав администратора";

}  // namespace

TEST_F(ElevatedAs, DecisionTable) {
  const struct {
    const char* what;
    bool elevationKnown, elevated;
    uintptr_t shell, tray;
    DWORD shellPid;
    const char *self, *other;
    std::vector<std::string> asked;
    bool refused;
  } cases[] = {
      {"not elevated: nothing asked", true, false, shellWindow, 0, 1, userA, userB, {}, false},
      {"elevation unknown counts as not elevated", false, true, shellWindow, 0, 1, userA, userB, {}, false},
      {"elevated, the shell's own user", true, true, shellWindow, 0, 1, userA, userA, {"shell"}, false},
      {"elevated as another user", true, true, shellWindow, 0, 1, userA, userB, {"shell"}, true},
      {"elevated, the shell's process cannot be told", true, true, shellWindow, 0, 0, userA, userA, {"shell"}, true},
      {"elevated, the shell runs as the system", true, true, shellWindow, 0, 1, localSystem, localSystem, {"shell"},
       true},
      // No shell window and no taskbar: the desktop's program stands for the
      // shell; on Windows the desktop window belongs to csrss.exe, which runs
      // as the system.
      {"no shell window, the desktop's program runs as the user", true, true, 0, 0, 1, userA, userA, {"desktop"},
       false},
      {"no shell window, the desktop's program runs as another user", true, true, 0, 0, 1, userA, userB, {"desktop"},
       true},
      {"no shell window, the desktop belongs to the system", true, true, 0, 0, 1, userA, localSystem, {"desktop"},
       true},
      {"the setup itself runs as the system", true, true, 0, 0, 1, localSystem, localSystem, {"desktop"}, true},
      // No shell window but a taskbar (Wine's explorer.exe has one): its
      // program stands for the shell, and the desktop window is not asked.
      {"no shell window, the taskbar's program runs as the user", true, true, 0, trayWindow, 1, userA, userA,
       {"tray"}, false},
      {"no shell window, the taskbar's program runs as another user", true, true, 0, trayWindow, 1, userA, userB,
       {"tray"}, true},
      {"no shell window, the taskbar belongs to the system", true, true, 0, trayWindow, 1, userA, localSystem,
       {"tray"}, true},
  };
  for (const auto& c : cases) {
    machine = {};
    machine.elevationKnown = c.elevationKnown;
    machine.elevated = c.elevated;
    machine.shell = c.shell;
    machine.tray = c.tray;
    if (c.shellPid == 0) machine.shellPid = 0;
    machine.self = c.self;
    machine.other = c.other;
    EXPECT_EQ(setup::elevatedAsAnotherUser(), c.refused) << c.what;
    EXPECT_EQ(machine.asked, c.asked) << c.what;
  }
}

TEST_F(ElevatedAs, RefusedRunChangesNothing) {
  // Elevated as another user: neither flow starts, whatever it would do.
  machine.other = userB;
  ScopedTemp temp("elevated");
  void* log = setup::openLog();
  const std::string dir = scratchDir("elevated") + "\\Rolva";

  setup::options install;
  install.silent = true;
  install.dir = dir;
  win::Error err = setup::runFlow(install, testExe("unit_tests.exe"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), refusal);
  EXPECT_FALSE(exists(dir)) << "nothing installed";

  seedInstallation(dir);
  setup::options uninstall;
  uninstall.silent = uninstall.uninstall = true;
  err = setup::runFlow(uninstall, dir + "\\uninstall.exe");
  EXPECT_EQ(setup::finishRun(uninstall, err), 1);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"})) << "nothing removed";
  EXPECT_TRUE(regKeyExists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva"));
  EXPECT_TRUE(exists(programsDir() + "\\Rolva.lnk"));
  setup::closeLog(log);
  resetProduct();
  removeTree(setup::dirName(dir));

  std::vector<std::string> lines;
  for (const auto& line : fileLines(temp.log())) lines.push_back(message(line));
  const std::string why =
      R"(elevated run refused: the setup runs as another account, "S-1-5-21-1-2-3-1001", than the desktop shell, )"
      R"("S-1-5-21-1-2-3-1002")";
  EXPECT_EQ(lines, (std::vector<std::string>{why, why, "error: " + uninstallRefusal}))
      << "the guard's reason for each refused run; no flow wrote a line";
}

TEST_F(ElevatedAs, SameUserGoesOn) {
  // Elevated as the desktop's own user, the flow runs as before: here the
  // uninstaller that finds nothing registered says so.
  resetProduct();
  win::Error err = setup::runFlow([] {
    setup::options o;
    o.silent = o.uninstall = true;
    return o;
  }(), "C:\\nowhere\\Rolva-Setup.exe");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "Rolva не установлен для этого пользователя");
}

TEST(ElevatedAsUnderWine, TheDesktopsOwnUserGoesOn) {
  // Without fakes. Wine reports every process as elevated and registers no
  // shell window; its explorer.exe, which owns the taskbar and the desktop
  // window, runs as the one user, so the setup goes on.
  EXPECT_FALSE(setup::elevatedAsAnotherUser());
}

TEST_F(ElevatedAs, LogSaysWhichRefusal) {
  // One Russian message for the user; the log line says which of the three
  // reasons it was and names the accounts, for the administrator. An
  // account without a name here is shown as its SID.
  const struct {
    const char* what;
    uintptr_t shell, tray;
    DWORD shellPid;
    const char *self, *other;
    std::string line;  // empty: the run goes on, nothing logged
    const std::string* install;    // the user's message, install flow
    const std::string* uninstall;  // and uninstall flow
  } cases[] = {
      {"another account", shellWindow, 0, 1, userA, userB,
       R"(elevated run refused: the setup runs as another account, "S-1-5-21-1-2-3-1001", than the desktop shell, )"
       R"("S-1-5-21-1-2-3-1002")", &refusal, &uninstallRefusal},
      {"the setup runs as the system account, as a deployment tool may start it", shellWindow, 0, 1,
       localSystem, userA,
       R"(elevated run refused: the setup runs as the system account "NT AUTHORITY\\SYSTEM"; the desktop shell as )"
       R"("S-1-5-21-1-2-3-1001")", &systemRefusal, &systemUninstallRefusal},
      {"the desktop shell runs as the system account", shellWindow, 0, 1, userA, localSystem,
       R"(elevated run refused: the desktop shell runs as the system account "NT AUTHORITY\\SYSTEM"; the setup as )"
       R"("S-1-5-21-1-2-3-1001")", &noShellRefusal, &noShellUninstallRefusal},
      {"no desktop shell: only the desktop window, which the system owns", 0, 0, 1, userA, localSystem,
       R"(elevated run refused: no desktop shell found (no shell window, no taskbar, and the desktop window )"
       R"(belongs to "NT AUTHORITY\\SYSTEM"); the setup runs as "S-1-5-21-1-2-3-1001")", &noShellRefusal,
       &noShellUninstallRefusal},
      {"no desktop shell: the shell window's program cannot be told", shellWindow, 0, 0, userA, userA,
       R"(elevated run refused: no desktop shell found (the program behind the shell window cannot be told); )"
       R"(the setup runs as "S-1-5-21-1-2-3-1001")", &noShellRefusal, &noShellUninstallRefusal},
      {"the desktop's own user goes on", shellWindow, 0, 1, userA, userA, "", nullptr, nullptr},
  };
  resetProduct();
  for (const auto& c : cases) {
    machine = {};
    machine.shell = c.shell;
    machine.tray = c.tray;
    if (c.shellPid == 0) machine.shellPid = 0;
    machine.self = c.self;
    machine.other = c.other;
    ScopedTemp temp("elevated-why");
    void* log = setup::openLog();
    setup::options o;
    o.silent = o.uninstall = true;
    const win::Error err = setup::runFlow(o, "C:\\nowhere\\Rolva-Setup.exe");
    setup::closeLog(log);
    std::vector<std::string> lines;
    for (const auto& line : fileLines(temp.log())) lines.push_back(message(line));
    if (c.line.empty()) {
      EXPECT_EQ(err.text(), "Rolva не установлен для этого пользователя") << c.what;
      for (const auto& line : lines) EXPECT_EQ(line.find("elevated"), std::string::npos) << c.what << ": " << line;
    } else {
      EXPECT_EQ(err.text(), *c.uninstall) << c.what;
      EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.what;
      // The same refusal of the install flow names the setup.
      setup::options i;
      i.silent = true;
      i.dir = "C:\\nowhere\\Rolva";
      EXPECT_EQ(setup::runFlow(i, "C:\\nowhere\\Rolva-Setup.exe").text(), *c.install) << c.what;
    }
  }
}
