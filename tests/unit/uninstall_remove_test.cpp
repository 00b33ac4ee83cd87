// Deleting the program files and a data folder, with retries.
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

#include "fs.h"
#include "install_folder.h"
#include "log.h"
#include "path.h"
#include "testutil.h"
#include "uninstall.h"
#include "win/format.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace {

const char* const uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* const appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";

// The current folder set for one scope.
struct CwdScope {
  wchar_t old[MAX_PATH];
  explicit CwdScope(const std::string& dir) {
    GetCurrentDirectoryW(MAX_PATH, old);
    SetCurrentDirectoryW(win::Utf16(dir));
  }
  ~CwdScope() { SetCurrentDirectoryW(old); }
};

struct LogScope {
  void* file = setup::openLog();
  size_t mark = testutil::logMark();
  ~LogScope() { setup::closeLog(file); }
  std::vector<std::string> lines() const { return testutil::logSince(mark); }
};

// Opens path without delete sharing: it cannot be deleted while held.
HANDLE hold(const std::string& path) {
  return CreateFileW(win::Utf16(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string dataTree(const std::string& tag) {
  const std::string dir = testutil::scratchDir(tag) + "\\Rolva";
  EXPECT_FALSE(setup::mkdirAll(dir + "\\trips\\2025"));
  testutil::writeText(dir + "\\settings.ini", "a=1");
  testutil::writeText(dir + "\\trips\\2025\\t1.json", "{}");
  SetFileAttributesW(win::Utf16(dir + "\\settings.ini"), FILE_ATTRIBUTE_READONLY);
  return dir;
}

}  // namespace

TEST(RemoveAllRetry, WholeTreeAndMissingFolder) {
  LogScope log;
  const std::string dir = dataTree("rmretry");
  setup::removeAllRetry(dir);
  EXPECT_FALSE(testutil::exists(dir));
  setup::removeAllRetry(dir);  // missing: done at once
  EXPECT_TRUE(log.lines().empty());
  testutil::removeTree(setup::dirName(dir));
}

TEST(RemoveAllRetry, GivesUpAfterTenAttemptsWithOneLine) {
  LogScope log;
  const std::string dir = dataTree("rmretry-held");
  const std::string held = dir + "\\trips\\2025\\t1.json";
  HANDLE h = hold(held);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  setup::removeAllRetry(dir);
  CloseHandle(h);
  EXPECT_TRUE(testutil::exists(held));
  EXPECT_FALSE(testutil::exists(dir + "\\settings.ini"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "folder not removed " + dir + ": " + win::Error::Win(ERROR_SHARING_VIOLATION).text());
  testutil::removeTree(setup::dirName(dir));
}

TEST(RemoveAllRetry, SucceedsOnceTheHolderLetsGo) {
  LogScope log;
  const std::string dir = dataTree("rmretry-late");
  HANDLE h = hold(dir + "\\trips\\2025\\t1.json");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  testutil::Thread release([h] {
    Sleep(700);
    CloseHandle(h);
  });
  setup::removeAllRetry(dir);
  release.join();
  EXPECT_FALSE(testutil::exists(dir));
  EXPECT_TRUE(log.lines().empty());
  testutil::removeTree(setup::dirName(dir));
}

TEST(RemoveProgramFiles, HeldByAScanner) {
  // A scanner keeps Rolva.exe open without delete sharing while the
  // uninstaller removes the program files: the removal waits for it about
  // two seconds. Held longer, the run fails and names the file; the links,
  // the registration and the uninstaller stay, so that the uninstall can be
  // run again.
  for (const testutil::ScannerHold& c : testutil::scannerHolds) {
    SCOPED_TRACE(c.ms);
    testutil::resetProduct();
    const std::string dir = testutil::scratchDir("scanned") + "\\Rolva";
    testutil::seedInstallation(dir);
    LogScope log;
    setup::options opts;
    opts.silent = opts.uninstall = true;
    win::Error err;
    {
      testutil::HeldFor scanner(dir + "\\Rolva.exe", c.ms);
      ASSERT_TRUE(scanner.held());
      err = setup::uninstall(opts, testutil::testExe("unit_tests.exe"));
    }
    std::vector<std::string> want = {"uninstall from " + dir + ", with data: false"};
    if (!c.outlastsRetries) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_FALSE(testutil::exists(dir)) << "the program, the uninstaller and the folder are gone";
      EXPECT_EQ(testutil::productTraces(dir), std::vector<std::string>{});
      want.push_back("uninstalled");
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.text(), "не удалось удалить " + dir + "\\Rolva.exe: " +
                                win::Error::Win(ERROR_SHARING_VIOLATION).text());
      EXPECT_EQ(testutil::list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
      EXPECT_TRUE(testutil::regKeyExists(uninstallKey));
      EXPECT_TRUE(testutil::regKeyExists(appPathsKey));
      for (const std::string& folder : {testutil::programsDir(), testutil::desktopDir()})
        EXPECT_TRUE(testutil::exists(folder + "\\Rolva.lnk")) << folder;
    }
    EXPECT_EQ(log.lines(), want);
    testutil::resetProduct();
    testutil::removeTree(setup::dirName(dir));
  }
}

// A registered folder that is not a fully qualified path of a folder is not
// used: no file there or behind it is touched, the links and the
// registration go all the same, and the log says why.
TEST(RegisteredFolder, NotAFolderIsIgnored) {
  struct Case {
    const char* what;
    std::string location;  // relative to the scratch folder unless qualified
    const char* reason;
  };
  const std::string base = testutil::scratchDir("regfolder");
  const std::string real = base + "\\real";
  const std::string file = base + "\\notes.txt";
  const std::string link = base + "\\link";
  testutil::seedInstallation(real);  // what lies behind the link, and in "real"
  testutil::writeText(file, "the user's notes");
  ASSERT_TRUE(testutil::makeLink(link, real));
  const testutil::FolderState before = testutil::folderState(real);
  const Case cases[] = {
      {"a file", file, "a file, not a folder"},
      {"a link to a folder", link, "a link, not a folder"},
      {"relative", "real", "not a full path"},
      {"drive-relative", "C:real", "not a full path"},
  };
  CwdScope cwd(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::seedInstallation(real);
    testutil::regSetString(uninstallKey, "InstallLocation", c.location);
    LogScope log;
    setup::options opts;
    opts.silent = opts.uninstall = true;
    win::Error err = setup::uninstall(opts, testutil::testExe("unit_tests.exe"));
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "install folder ignored: " + win::quote(c.location) + ": " + c.reason,
                               "not installed on this computer: the entry names no install folder here; only the "
                               "links and the entry are removed",
                               "uninstall without an install folder, with data: false", "uninstalled"}));
    EXPECT_TRUE(testutil::folderState(real) == before) << "nothing behind the name is removed";
    EXPECT_EQ(testutil::list(real), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
    auto notes = testutil::readBytes(file);
    EXPECT_EQ(std::string(notes.begin(), notes.end()), "the user's notes");
    EXPECT_FALSE(testutil::regKeyExists(uninstallKey));
    EXPECT_FALSE(testutil::regKeyExists(appPathsKey));
    for (const std::string& folder : {testutil::programsDir(), testutil::desktopDir()})
      EXPECT_FALSE(testutil::exists(folder + "\\Rolva.lnk")) << folder;
  }
  testutil::resetProduct();
  (void)setup::removePath(link);
  testutil::removeTree(base);
}

// After its confirmation the uninstaller reads the registration again: an
// install or uninstall that ran meanwhile decides what is there.
TEST(RegisteredFolder, ReadAgainAfterTheConfirmation) {
  testutil::resetProduct();
  const std::string base = testutil::scratchDir("reread");
  const std::string dir = base + "\\Rolva";
  testutil::seedInstallation(dir);
  static bool removeRegistration;
  removeRegistration = true;
  struct Fake {
    static HRESULT WINAPI taskDialog(const void*, int* button, int*, BOOL* verified) {
      // Another run removes the installation while the question is open.
      if (removeRegistration) testutil::regDeleteTree(uninstallKey);
      if (button) *button = 102;  // "Удалить"
      if (verified) *verified = FALSE;
      return S_OK;
    }
  };
  win::Preset(win::procs::TaskDialogIndirect, reinterpret_cast<void*>(&Fake::taskDialog));
  LogScope log;
  setup::options opts;
  opts.uninstall = true;
  win::Error err = setup::uninstall(opts, testutil::testExe("unit_tests.exe"));
  win::Preset(win::procs::TaskDialogIndirect, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "Rolva не установлен для этого пользователя");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(testutil::list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
  EXPECT_TRUE(testutil::exists(testutil::programsDir() + "\\Rolva.lnk"));
  testutil::resetProduct();
  testutil::removeTree(base);
}

namespace {

// The desktop as the shell answers when it is redirected to a share that
// is offline: no path, with or without verification.
HRESULT WINAPI unreachableDesktop(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* out) {
  if (IsEqualGUID(id, FOLDERID_Desktop)) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
  return SHGetKnownFolderPath(id, flags, token, out);
}

}  // namespace

// A desktop that cannot be looked up is logged with its error and named in
// the last dialog: the uninstall does not report a silent «Rolva удалён»
// while the desktop links stay.
TEST(UninstallLinks, UnreachableDesktopIsNamed) {
  testutil::resetProduct();
  const std::string base = testutil::scratchDir("nodesktop");
  const std::string dir = base + "\\Rolva";
  testutil::seedInstallation(dir);
  // The run's protected folders are looked up before the fake, as a run
  // with a reachable desktop would.
  (void)setup::mayRemoveInstallFolder(base);
  testutil::FakeDialogs dialogs;
  dialogs.taskDialog(S_OK, 102);  // "Удалить"
  dialogs.taskDialog(S_OK, IDCANCEL);
  win::Preset(win::procs::SHGetKnownFolderPath, reinterpret_cast<void*>(&unreachableDesktop));
  LogScope log;
  setup::options opts;
  opts.uninstall = true;
  win::Error err = setup::uninstall(opts, testutil::testExe("unit_tests.exe"));
  win::Preset(win::procs::SHGetKnownFolderPath, nullptr);
  EXPECT_FALSE(err) << err.text();
  const std::string line =
      "desktop folder not found, its links stay: " + win::Error::HResult(HRESULT_FROM_WIN32(ERROR_BAD_NETPATH)).text();
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << testing::PrintToString(lines);
  ASSERT_EQ(dialogs.taskDialogs.size(), 2u);
  EXPECT_EQ(dialogs.taskDialogs[1].instruction, "Rolva удалён");
  EXPECT_EQ(dialogs.taskDialogs[1].content,
            "Ярлыки на рабочем столе не удалены: папка рабочего стола недоступна — удалите их сами, когда она "
            "снова будет доступна.");
  EXPECT_FALSE(testutil::exists(testutil::programsDir() + "\\Rolva.lnk")) << "the Start menu's links go";
  EXPECT_TRUE(testutil::exists(testutil::desktopDir() + "\\Rolva.lnk")) << "the desktop's were not reached";
  testutil::resetProduct();
  testutil::removeTree(base);
}
