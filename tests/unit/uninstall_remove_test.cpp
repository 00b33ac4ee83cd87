// Deleting the program files and a data folder, with retries.
#include <gtest/gtest.h>


#include "fs.h"
#include "log.h"
#include "testutil.h"
#include "uninstall.h"
#include "win/utf16.h"

namespace {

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
  // two seconds. Held longer, the file stays, with one log line, and the
  // run still succeeds.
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
    EXPECT_FALSE(err) << err.text();
    std::vector<std::string> want = {"uninstall from " + dir + ", with data: false"};
    if (!c.outlastsRetries) {
      EXPECT_FALSE(testutil::exists(dir)) << "the program, the uninstaller and the folder are gone";
    } else {
      EXPECT_EQ(testutil::list(dir), std::vector<std::string>{"Rolva.exe"});
      want.push_back("not removed " + dir + "\\Rolva.exe: " + win::Error::Win(ERROR_SHARING_VIOLATION).text());
    }
    want.push_back("uninstalled");
    EXPECT_EQ(log.lines(), want);
    testutil::resetProduct();
    testutil::removeTree(setup::dirName(dir));
  }
}
