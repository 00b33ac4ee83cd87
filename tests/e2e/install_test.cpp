// The silent install of the real Rolva-Setup.exe: files, links, registration,
// log, and updates over a running copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/format.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";

struct LinkRow {
  const char* name;
  const char* args;
  const char* description;
  int iconIndex;
};
const LinkRow linkTable[] = {
    {"Rolva.lnk", "", "Rolva — такси, где цену за километр ставит водитель: пассажир и водитель", 0},
    {"Rolva — Админка.lnk", "--admin", "Rolva — Админка: водители, поездки, расчёты и правила", 1},
};

int setup(const std::string& args, const std::string& cwd = "") { return run(q(setupExe()) + " " + args, cwd); }

void expectLinks(const std::string& folder, const std::string& dir) {
  ComInit com;
  for (const LinkRow& row : linkTable) {
    SCOPED_TRACE(folder + "\\" + row.name);
    auto link = readLink(folder + "\\" + row.name);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, dir + "\\Rolva.exe");
    EXPECT_EQ(link->arguments, row.args);
    EXPECT_EQ(link->workingDir, dir);
    EXPECT_EQ(link->description, row.description);
    EXPECT_EQ(link->iconPath, dir + "\\Rolva.exe");
    EXPECT_EQ(link->iconIndex, row.iconIndex);
  }
}

void expectNoLinks(const std::string& folder) {
  for (const LinkRow& row : linkTable) EXPECT_FALSE(exists(folder + "\\" + row.name)) << row.name;
}

void expectString(const char* key, const char* name, const std::string& want) {
  auto v = regGet(key, name);
  ASSERT_TRUE(v) << name;
  EXPECT_EQ(v->type, DWORD(REG_SZ)) << name;
  EXPECT_EQ(v->text(), want) << name;
  EXPECT_EQ(v->data.size(), (win::Utf16(want).size() + 1) * 2) << name << ": one terminating NUL";
}

void expectDword(const char* name, uint32_t want) {
  auto v = regGet(uninstallKey, name);
  ASSERT_TRUE(v) << name;
  EXPECT_EQ(v->type, DWORD(REG_DWORD)) << name;
  EXPECT_EQ(v->data.size(), 4u) << name;
  EXPECT_EQ(v->dword(), want) << name;
}

void expectRegistration(const std::string& dir) {
  const std::string program = dir + "\\Rolva.exe", uninstaller = dir + "\\uninstall.exe";
  expectString(uninstallKey, "DisplayName", "Rolva");
  expectString(uninstallKey, "Publisher", "Rolva");
  expectString(uninstallKey, "DisplayVersion", "1.0.0");
  expectString(uninstallKey, "DisplayIcon", "\"" + program + "\",0");
  expectString(uninstallKey, "InstallLocation", dir);
  expectString(uninstallKey, "UninstallString", "\"" + uninstaller + "\" /uninstall");
  expectString(uninstallKey, "QuietUninstallString", "\"" + uninstaller + "\" /uninstall /S");
  expectString(uninstallKey, "InstallDate", localDate());
  expectDword("NoModify", 1);
  expectDword("NoRepair", 1);
  expectDword("EstimatedSize", static_cast<uint32_t>(readBytes(appExe()).size() / 1024 + 64));
  expectString(appPathsKey, "", program);
  expectString(appPathsKey, "Path", dir);
}

// Program equal to the payload, uninstaller equal to the setup.
void expectFiles(const std::string& dir) {
  auto program = readBytes(dir + "\\Rolva.exe");
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(program == readBytes(appExe())) << "Rolva.exe differs from the payload program";
  EXPECT_TRUE(readBytes(dir + "\\uninstall.exe") == readBytes(setupExe())) << "uninstall.exe differs from the setup";
}

std::vector<std::string> installLines(const std::string& args, const std::string& dir, bool desktop) {
  return {"setup 1.0.0, args " + args, "install to " + dir + ", desktop shortcuts: " + (desktop ? "true" : "false")};
}

class SilentInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProduct();
    dir = defaultInstallDir();
  }
  void TearDown() override { resetProduct(); }
  std::string dir;
};

uint64_t ticks() { return GetTickCount64(); }

}  // namespace

TEST_F(SilentInstall, CleanProfile) {
  size_t mark = logMark();
  ASSERT_EQ(setup("/S"), 0);

  expectFiles(dir);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
  expectLinks(programsDir(), dir);
  expectLinks(desktopDir(), dir);
  expectRegistration(dir);
  auto want = installLines("[\"/S\"]", dir, true);
  want.push_back("installed");
  EXPECT_EQ(logSince(mark), want);
  EXPECT_FALSE(FindWindowW(L"RolvaAppWindow", nullptr)) << "a silent install without /run starts nothing";
}

TEST_F(SilentInstall, NoDesktopRemovesDesktopLinksAndRewritesStartMenu) {
  ASSERT_EQ(setup("/S"), 0);
  for (const LinkRow& row : linkTable) writeText(programsDir() + "\\" + row.name, "not a link");
  size_t mark = logMark();
  ASSERT_EQ(setup("/S /nodesktop"), 0);
  expectNoLinks(desktopDir());
  expectLinks(programsDir(), dir);
  auto want = installLines("[\"/S\" \"/nodesktop\"]", dir, false);
  want.push_back("installed");
  EXPECT_EQ(logSince(mark), want);
  // Again, with no desktop links left: nothing fails.
  ASSERT_EQ(setup("/S /nodesktop"), 0);
  expectNoLinks(desktopDir());
}

TEST_F(SilentInstall, RunStartsTheProgram) {
  ASSERT_EQ(setup("/S /run"), 0);
  HWND w = waitWindow(L"RolvaAppWindow", 20000);
  ASSERT_TRUE(w) << "the installed program did not start";
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  Child app(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  ASSERT_TRUE(app);
  wchar_t image[MAX_PATH];
  DWORD n = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(app.handle(), 0, image, &n));
  EXPECT_EQ(win::fromUtf16(std::wstring_view(image, n)), dir + "\\Rolva.exe");
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(app.exited(10000));
}

// A relative /D= would be resolved against the current folder, which a
// deployment tool chooses: it is refused, and nothing changes. A full /D=
// installs there; an update without /D= then goes to the registered folder.
TEST_F(SilentInstall, RelativeDirRefusedAndLaterUpdates) {
  ASSERT_EQ(setup("/S"), 0);
  const std::string cwd = scratchDir("cwd"), other = scratchDir("other");
  for (const char* given : {"Rolva2", "..\\Rolva2", "\\Rolva2", "C:Rolva2"}) {
    size_t mark = logMark();
    EXPECT_EQ(setup(std::string("/S ") + q(std::string("/D=") + given), cwd), 1) << given;
    const auto lines = logSince(mark);
    ASSERT_EQ(lines.size(), 2u) << given;
    EXPECT_EQ(lines[1], std::string("error: не удалось определить папку для установки: путь ") + given +
                            " неполный — укажите полный путь ключом\u00A0/D=, например\u00A0/D=C:\\Apps\\Rolva");
    EXPECT_TRUE(list(cwd).empty()) << given;
    expectFiles(dir);
    expectRegistration(dir);
  }

  const std::string dir2 = cwd + "\\Rolva2";
  size_t mark = logMark();
  ASSERT_EQ(setup("/S " + q("/D=" + dir2), other), 0);
  expectFiles(dir2);
  expectLinks(programsDir(), dir2);
  expectLinks(desktopDir(), dir2);
  expectRegistration(dir2);
  auto want = installLines("[\"/S\" " + win::quote("/D=" + dir2) + "]", dir2, true);
  want.push_back("installed");
  EXPECT_EQ(logSince(mark), want);
  // The earlier folder is left as it was.
  expectFiles(dir);

  // Without /D an update goes to the registered folder.
  mark = logMark();
  ASSERT_EQ(setup("/S", other), 0);
  EXPECT_EQ(logSince(mark).at(1), installLines("", dir2, true)[1]);
  EXPECT_TRUE(list(other).empty());
  removeTree(cwd);
  removeTree(other);
}

TEST_F(SilentInstall, UpdateClosesBothFacesWithoutLongWait) {
  ASSERT_EQ(setup("/S"), 0);
  const std::string program = dir + "\\Rolva.exe";
  Child admin(start(q(program) + " --admin"));
  Child app(start(q(program)));
  ASSERT_TRUE(waitWindow(L"RolvaAppWindow", 20000));
  ASSERT_TRUE(waitWindow(L"RolvaAdminWindow", 20000));
  uint64_t before = fileIdentity(program);
  size_t mark = logMark();
  ASSERT_EQ(setup("/S"), 0);
  uint64_t end = clockMs();
  ASSERT_TRUE(app.exited());
  ASSERT_TRUE(admin.exited());
  auto want = installLines("[\"/S\"]", dir, true);
  want.insert(want.end(), {"closing the running program (RolvaAppWindow)",
                           "closing the running program (RolvaAdminWindow)", "installed"});
  EXPECT_EQ(logSince(mark), want);
  // The setup went on as soon as the programs had exited: what it did after
  // the later exit took far less than one bounded wait of 10 s.
  uint64_t lastExit = std::max(exitTimeMs(app.handle()), exitTimeMs(admin.handle()));
  EXPECT_LT(end - lastExit, 7000u);
  EXPECT_NE(fileIdentity(program), before) << "Rolva.exe was replaced";
  expectFiles(dir);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
}

// Every running copy is asked to close: three windows of the two faces, two
// of one class, all go before the files move.
TEST_F(SilentInstall, UpdateClosesEveryRunningCopy) {
  ASSERT_EQ(setup("/S"), 0);
  const std::string program = dir + "\\Rolva.exe";
  const auto before = fileIdentity(program);
  Child first = startFakeApp("/class=RolvaAppWindow", program);
  Child second = startFakeApp("/class=RolvaAppWindow");
  Child admin = startFakeApp("/class=RolvaAdminWindow");
  ASSERT_TRUE(first && second && admin);
  size_t mark = logMark();
  ASSERT_EQ(setup("/S"), 0);
  EXPECT_TRUE(first.exited(0) && second.exited(0) && admin.exited(0)) << "a copy still runs";
  auto want = installLines("[\"/S\"]", dir, true);
  want.insert(want.end(), {"closing the running program (RolvaAppWindow)", "closing the running program (RolvaAppWindow)",
                           "closing the running program (RolvaAdminWindow)", "installed"});
  EXPECT_EQ(logSince(mark), want);
  EXPECT_NE(fileIdentity(program), before) << "Rolva.exe was replaced";
  expectFiles(dir);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
}

// A copy that ignores the request to close stays, and with it the previous
// version: the update fails after the bounded wait, with nothing changed and
// nothing terminated. A copy without a window of the product's classes is
// not told apart from any other program that holds the file: its file is
// moved aside and the update goes on.
TEST_F(SilentInstall, UpdateOverARunningCopyThatIgnoresClose) {
  ASSERT_EQ(setup("/S"), 0);
  const std::string program = dir + "\\Rolva.exe";
  const auto fake = readBytes(testExe("fake_app.exe"));
  Child first = startFakeApp("/class=RolvaAppWindow /ignore", program);
  ASSERT_TRUE(first);
  const auto before = fileIdentity(program);
  size_t mark = logMark();
  uint64_t t0 = ticks();
  ASSERT_EQ(setup("/S"), 1);
  uint64_t took = ticks() - t0;
  EXPECT_GE(took, 9500u) << "the bounded wait for the window's process";
  EXPECT_FALSE(first.exited()) << "nothing is terminated";
  auto want = installLines("[\"/S\"]", dir, true);
  want.insert(want.end(), {"closing the running program (RolvaAppWindow)",
                           "the running program did not close (RolvaAppWindow)",
                           "error: не удалось закрыть Rolva: программа всё ещё работает — закройте её и повторите"});
  EXPECT_EQ(logSince(mark), want);
  EXPECT_EQ(fileIdentity(program), before) << "the previous program stays";
  EXPECT_TRUE(readBytes(program) == fake);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
  expectRegistration(dir);
  expectLinks(programsDir(), dir);

  // The copy drops its window but keeps running; the update moves its file
  // aside. A second copy without a window runs from the new Rolva.exe: the
  // next update moves that one to ".old-1".
  PostMessageW(FindWindowW(L"RolvaAppWindow", nullptr), WM_APP, 0, 0);
  ASSERT_TRUE(waitNoWindow(L"RolvaAppWindow", 10000));
  ASSERT_EQ(setup("/S"), 0);
  expectFiles(dir);
  EXPECT_TRUE(readBytes(program + ".old") == fake);
  Child second = startFakeApp("", program);
  ASSERT_TRUE(second);
  ASSERT_EQ(setup("/S"), 0);
  expectFiles(dir);
  EXPECT_TRUE(readBytes(program + ".old") == fake);
  EXPECT_TRUE(readBytes(program + ".old-1") == fake);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "Rolva.exe.old", "Rolva.exe.old-1", "uninstall.exe"}));
}

TEST_F(SilentInstall, FolderThatCannotBeCreated) {
  ASSERT_EQ(setup("/S"), 0);
  const std::string scratch = scratchDir("blocked");
  writeText(scratch + "\\file", "a file where a folder should be");
  const std::string target = scratch + "\\file\\Rolva";
  size_t mark = logMark();
  EXPECT_EQ(setup("/S /D=" + q(target)), 1);
  auto lines = logSince(mark);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], installLines("", target, true)[1]);
  const std::string prefix = "error: не удалось создать папку " + target + ": ";
  EXPECT_EQ(lines[2].rfind(prefix, 0), 0u) << lines[2];
  EXPECT_GT(lines[2].size(), prefix.size()) << "the cause follows";
  // The earlier installation is untouched.
  expectFiles(dir);
  expectRegistration(dir);
  expectLinks(programsDir(), dir);
  removeTree(scratch);
}

TEST_F(SilentInstall, ProgramFileThatCannotBeWritten) {
  ASSERT_EQ(setup("/S"), 0);
  const std::string program = dir + "\\Rolva.exe";
  uint64_t before = fileIdentity(program);
  // Held open without delete sharing, the file can be neither moved nor
  // deleted (on Windows and under Wine).
  Child holder = startFakeApp("/hold=" + q(program));
  ASSERT_TRUE(holder);
  size_t mark = logMark();
  EXPECT_EQ(setup("/S"), 1);
  auto lines = logSince(mark);
  ASSERT_EQ(lines.size(), 3u);
  const std::string prefix = "error: не удалось записать " + program + ": ";
  EXPECT_EQ(lines[2].rfind(prefix, 0), 0u) << lines[2];
  EXPECT_GT(lines[2].size(), prefix.size()) << "the cause follows";
  EXPECT_EQ(fileIdentity(program), before) << "the old program is neither moved nor written";
  expectFiles(dir);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
}

TEST_F(SilentInstall, ALinkThatCannotBeWrittenCostsOneLogLine) {
  const std::string blocked = desktopDir() + "\\Rolva — Админка.lnk";
  CreateDirectoryW(win::Utf16(blocked), nullptr);
  writeText(blocked + "\\keep", "x");
  size_t mark = logMark();
  ASSERT_EQ(setup("/S"), 0);
  auto lines = logSince(mark);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].rfind("desktop shortcut Rolva — Админка.lnk: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "installed");
  expectFiles(dir);
  expectRegistration(dir);
  expectLinks(programsDir(), dir);
  ComInit com;
  auto first = readLink(desktopDir() + "\\Rolva.lnk");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target, dir + "\\Rolva.exe");
  EXPECT_TRUE(exists(blocked + "\\keep"));
}

// A Start-menu link that cannot be written fails the run, which leaves the
// machine as it found it: no program, no registration, no other link.
TEST_F(SilentInstall, AStartMenuLinkThatCannotBeWrittenFailsTheRun) {
  const std::string blocked = programsDir() + "\\Rolva — Админка.lnk";
  CreateDirectoryW(win::Utf16(blocked), nullptr);
  writeText(blocked + "\\keep", "x");
  size_t mark = logMark();
  ASSERT_EQ(setup("/S"), 1);
  auto lines = logSince(mark);
  ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[2].rfind("Start menu shortcut Rolva — Админка.lnk: ", 0), 0u) << lines[2];
  const std::string prefix = "error: не удалось создать ярлыки в меню «Пуск»: ";
  EXPECT_EQ(lines[3].rfind(prefix, 0), 0u) << lines[3];
  EXPECT_GT(lines[3].size(), prefix.size()) << "the cause follows";
  EXPECT_FALSE(exists(dir)) << testing::PrintToString(list(dir));
  EXPECT_FALSE(regKeyExists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva"));
  EXPECT_FALSE(exists(programsDir() + "\\Rolva.lnk"));
  EXPECT_FALSE(exists(desktopDir() + "\\Rolva.lnk"));
  EXPECT_FALSE(exists(desktopDir() + "\\Rolva — Админка.lnk"));
  EXPECT_TRUE(exists(blocked + "\\keep"));
}

// The links are written side by side; what failed is logged afterwards in
// the order of the table, Start menu before desktop for each entry, each line
// naming its own link. Desktop links that fail leave every other link
// written; a Start-menu link that fails ends the run with exit 1 and no link
// of this run left.
TEST_F(SilentInstall, LinksThatCannotBeWrittenAreLoggedInTableOrder) {
  const std::string programs = programsDir(), desktop = desktopDir();
  const std::string rolva = "Rolva.lnk", admin = "Rolva — Админка.lnk";
  const struct {
    std::vector<std::string> blocked;  // link paths taken by a folder that holds a file
    std::vector<std::string> logged;   // the lines they cost, up to the cause
    int code;
  } cases[] = {
      {{desktop + "\\" + admin, desktop + "\\" + rolva},
       {"desktop shortcut " + rolva + ": ", "desktop shortcut " + admin + ": "}, 0},
      {{desktop + "\\" + rolva, programs + "\\" + admin},
       {"desktop shortcut " + rolva + ": ", "Start menu shortcut " + admin + ": "}, 1},
      {{desktop + "\\" + admin, desktop + "\\" + rolva, programs + "\\" + admin, programs + "\\" + rolva},
       {"Start menu shortcut " + rolva + ": ", "desktop shortcut " + rolva + ": ", "Start menu shortcut " + admin + ": ",
        "desktop shortcut " + admin + ": "}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged.back());
    resetProduct();
    for (const std::string& path : c.blocked) {
      ASSERT_TRUE(CreateDirectoryW(win::Utf16(path), nullptr)) << path;
      writeText(path + "\\keep", "x");
    }
    size_t mark = logMark();
    ASSERT_EQ(setup("/S"), c.code);
    auto lines = logSince(mark);
    ASSERT_EQ(lines.size(), c.logged.size() + 3);
    for (size_t i = 0; i < c.logged.size(); ++i) {
      EXPECT_EQ(lines[i + 2].rfind(c.logged[i], 0), 0u) << lines[i + 2];
      EXPECT_GT(lines[i + 2].size(), c.logged[i].size()) << "the cause follows";
    }
    if (c.code == 0) {
      EXPECT_EQ(lines.back(), "installed");
      expectFiles(dir);
      expectRegistration(dir);
    } else {
      EXPECT_EQ(lines.back().rfind("error: не удалось создать ярлыки в меню «Пуск»: ", 0), 0u) << lines.back();
      EXPECT_FALSE(exists(dir));
    }
    ComInit com;
    for (const std::string& folder : {programs, desktop}) {
      for (const std::string& name : {rolva, admin}) {
        const std::string path = folder + "\\" + name;
        if (std::find(c.blocked.begin(), c.blocked.end(), path) != c.blocked.end()) {
          EXPECT_TRUE(exists(path + "\\keep")) << path;
          continue;
        }
        if (c.code != 0) {
          EXPECT_FALSE(exists(path)) << path;
          continue;
        }
        auto link = readLink(path);
        ASSERT_TRUE(link) << path;
        EXPECT_EQ(link->target, dir + "\\Rolva.exe") << path;
      }
    }
  }
}

TEST_F(SilentInstall, SetupThatIsTheUninstallerUnderAnotherName) {
  // Started in install mode through a hard link to the installed
  // uninstall.exe: the program is replaced, the uninstaller is left as it is.
  ASSERT_EQ(setup("/S"), 0);
  const std::string uninstaller = dir + "\\uninstall.exe", other = dir + "\\Rolva-Setup.exe";
  ASSERT_TRUE(CreateHardLinkW(win::Utf16(other), win::Utf16(uninstaller), nullptr));
  writeText(dir + "\\Rolva.exe", "an older program");
  uint64_t before = fileIdentity(uninstaller);
  ASSERT_EQ(run(q(other) + " /S"), 0);
  EXPECT_EQ(fileIdentity(uninstaller), before) << "uninstall.exe was rewritten";
  expectFiles(dir);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva-Setup.exe", "Rolva.exe", "uninstall.exe"}));
}

// An update to a 64 MiB program (the bench's stand-in: the demo app followed
// by machine code from Wine's own libraries) over a running copy that keeps
// its file: the new program is decoded straight into Rolva.exe.new and moved
// in, the running one moved aside; the uninstaller is the big setup itself.
TEST_F(SilentInstall, BigProgramOverARunningCopy) {
  const std::string bigSetup = buildDir() + "\\bench\\standin64\\Rolva-Setup.exe";
  const std::string bigProgram = buildDir() + "\\bench\\standin64\\Rolva.exe";
  ASSERT_EQ(setup("/S"), 0);
  const std::string program = dir + "\\Rolva.exe";
  // A copy of a program under the product's name whose window closeApp
  // does not look for: it runs on, its file held.
  Child running = startFakeApp("", program);
  ASSERT_TRUE(running);
  const auto fake = readBytes(program);

  ASSERT_EQ(run(q(bigSetup) + " /S"), 0);
  EXPECT_FALSE(running.exited());
  const auto got = readBytes(program);
  const auto want = readBytes(bigProgram);
  ASSERT_GE(want.size(), 64u << 20);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "Rolva.exe differs from the 64 MiB program";
  EXPECT_TRUE(readBytes(dir + "\\uninstall.exe") == readBytes(bigSetup)) << "uninstall.exe differs from the setup";
  EXPECT_TRUE(readBytes(program + ".old") == fake);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "Rolva.exe.old", "uninstall.exe"}));
  expectDword("EstimatedSize", static_cast<uint32_t>(want.size() / 1024 + 64));
}

// The shell's paths stay within MAX_PATH: the longest the product makes is a
// replaced uninstaller's side name, "uninstall.exe.old-" and 19 digits, so a
// folder of 221 characters is the longest accepted. A longer one is refused
// before anything changes.
TEST_F(SilentInstall, FolderPathsWithinMaxPath) {
  const std::string base = scratchDir("maxpath");
  const size_t longest = 259 - std::string("\\uninstall.exe.old-0000000000000000000").size();
  ASSERT_EQ(longest, 221u);
  ASSERT_LT(base.size() + 1, longest);
  const std::string fits = base + "\\" + std::string(longest - base.size() - 1, 'a');
  const std::string over = base + "\\" + std::string(longest - base.size(), 'b');
  ASSERT_EQ(fits.size(), 221u);
  ASSERT_EQ(over.size(), 222u);

  size_t mark = logMark();
  EXPECT_EQ(setup("/S " + q("/D=" + over)), 1);
  auto lines = logSince(mark);
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[1], "error: путь к папке установки " + over +
                          " слишком длинный: с таким путём не работают ярлыки и удаление из списка приложений "
                          "Windows — укажите ключом\u00A0/D= папку с путём покороче");
  EXPECT_EQ(list(base), std::vector<std::string>{});
  EXPECT_EQ(productTraces(over), std::vector<std::string>{});

  EXPECT_EQ(setup("/S " + q("/D=" + fits)), 0);
  EXPECT_EQ(installFaults(fits), std::vector<std::string>{});
  expectLinks(programsDir(), fits);
  EXPECT_EQ(run(q(fits + "\\uninstall.exe") + " /uninstall /S"), 0);
  EXPECT_TRUE(waitNoMovedUninstaller(15000));
  EXPECT_EQ(productTraces(fits), std::vector<std::string>{});
  removeTree(base);
}

// A damaged setup finds the damage before it closes the running program or
// changes anything.
TEST_F(SilentInstall, DamagedPayloadLeavesTheRunningProgramAlone) {
  ASSERT_EQ(setup("/S"), 0);
  const FolderState before = folderState(dir);
  Child app = startFakeApp("/class=RolvaAppWindow");
  ASSERT_TRUE(app);
  size_t mark = logMark();
  EXPECT_EQ(run(q(testExe("Rolva-Setup-wrongdigest.exe")) + " /S"), 1);
  auto lines = logSince(mark);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "error: установщик повреждён — скачайте его заново (контрольная сумма не совпала)");
  for (const auto& l : lines) EXPECT_EQ(l.find("closing the running program"), std::string::npos) << l;
  EXPECT_FALSE(app.exited(500)) << "the running program was not asked to close";
  EXPECT_TRUE(folderState(dir) == before) << testing::PrintToString(list(dir));

  // A first install into a folder of its own: the folder it made goes again.
  const std::string fresh = scratchDir("damaged") + "\\Rolva";
  EXPECT_EQ(run(q(testExe("Rolva-Setup-wrongdigest.exe")) + " /S " + q("/D=" + fresh)), 1);
  EXPECT_FALSE(exists(fresh)) << testing::PrintToString(list(fresh));
  removeTree(fresh.substr(0, fresh.rfind('\\')));
}

// Without a fully qualified known folder or LOCALAPPDATA there is no default
// folder: the run stops before anything changes, instead of letting the
// current folder decide.
TEST_F(SilentInstall, NoDefaultFolderWithoutAFullPath) {
  const std::string cwd = scratchDir("nodefault");
  for (const char* local : {"Local", "C:Local"}) {
    SCOPED_TRACE(local);
    size_t mark = logMark();
    {
      ScopedEnv env("LOCALAPPDATA", local);
      EXPECT_EQ(setup("/S", cwd), 1);
    }
    auto lines = logSince(mark);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[1],
              "error: не удалось определить папку для установки: папка программ пользователя неизвестна — укажите "
              "папку ключом\u00A0/D=");
    EXPECT_EQ(list(cwd), std::vector<std::string>{});
    EXPECT_FALSE(regKeyExists(uninstallKey));
  }
  removeTree(cwd);
}

// One run at a time: while another run holds the guard, an install and an
// uninstall each wait their bounded time, then fail and change nothing.
TEST_F(SilentInstall, ASecondRunWaitsThenChangesNothing) {
  ASSERT_EQ(setup("/S"), 0);
  const FolderState before = folderState(dir);
  const std::string other = scratchDir("guard") + "\\Rolva";
  HANDLE guard = CreateMutexW(nullptr, TRUE, win::Utf16(userRunGuard()));
  ASSERT_TRUE(guard);
  size_t mark = logMark();
  Child install(start(q(setupExe()) + " /S " + q("/D=" + other)));
  Child uninstall(start(q(dir + "\\uninstall.exe") + " /uninstall /S"));
  ASSERT_TRUE(install && uninstall);
  const bool ended = install.exited(120000) && uninstall.exited(120000);
  ReleaseMutex(guard);
  CloseHandle(guard);
  ASSERT_TRUE(ended);
  for (const Child* c : {&install, &uninstall}) {
    DWORD code = 99;
    GetExitCodeProcess(c->handle(), &code);
    EXPECT_EQ(code, 1u);
  }
  int refusals = 0;
  for (const auto& l : logSince(mark)) {
    refusals += l == "error: другая установка или удаление Rolva ещё не завершены — повторите позже";
    EXPECT_EQ(l.find("install to"), std::string::npos) << l;
    EXPECT_EQ(l.find("uninstall from"), std::string::npos) << l;
  }
  EXPECT_EQ(refusals, 2);
  EXPECT_TRUE(folderState(dir) == before);
  EXPECT_EQ(installFaults(dir), std::vector<std::string>{});
  EXPECT_FALSE(exists(other));
  removeTree(other.substr(0, other.rfind('\\')));
}
