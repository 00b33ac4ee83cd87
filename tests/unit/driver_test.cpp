#include <windows.h>

#include <gtest/gtest.h>

#include "constants.h"
#include "driver.h"
#include "fatal.h"
#include "log.h"
#include "options.h"
#include "testutil.h"
#include "win/format.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace {

struct Report {
  int calls = 0;
  std::string headline, text;
};
Report report;

void recordReport(const std::string& headline, const win::Error& err) {
  ++report.calls;
  report.headline = headline;
  report.text = err.text();
}

}  // namespace

TEST(Driver, ResultToExitCode) {
  const win::Error failure = win::Errorf("не удалось создать папку: %w", win::Error::Win(5));
  struct Case {
    const char* what;
    bool silent, uninstall;
    win::Error err;
    int code;
    std::vector<std::string> log;
    const char* headline;  // nullptr: no report
  };
  const Case cases[] = {
      {"success", false, false, {}, 0, {}, nullptr},
      {"success, silent uninstall", true, true, {}, 0, {}, nullptr},
      {"declined", false, false, setup::errCancelled, 2, {"cancelled"}, nullptr},
      {"declined uninstall", false, true, setup::errCancelled, 2, {"cancelled"}, nullptr},
      {"declined, wrapped", false, false, win::Errorf("подтверждение: %w", setup::errCancelled), 2, {"cancelled"},
       nullptr},
      {"declined, wrapped twice", false, true,
       win::Errorf("a: %w", win::Errorf("b: %w", setup::errCancelled)), 2, {"cancelled"}, nullptr},
      {"same text, not the value", true, false, win::Error::New("отменено"), 1, {"error: отменено"}, nullptr},
      {"silent failure", true, false, failure, 1, {"error: " + failure.text()}, nullptr},
      {"interactive install failure", false, false, failure, 1, {"error: " + failure.text()},
       "Установка не завершена"},
      {"interactive uninstall failure", false, true, failure, 1, {"error: " + failure.text()},
       "Удаление не завершено"},
  };
  for (const Case& c : cases) {
    testutil::ScopedTemp temp("driver");
    void* f = setup::openLog();
    ASSERT_NE(f, nullptr);
    report = {};
    setup::options o;
    o.silent = c.silent;
    o.uninstall = c.uninstall;
    EXPECT_EQ(setup::finishRun(o, c.err, recordReport), c.code) << c.what;
    setup::closeLog(f);
    std::vector<std::string> got;
    for (const auto& line : testutil::fileLines(temp.log())) got.push_back(testutil::message(line));
    EXPECT_EQ(got, c.log) << c.what;
    EXPECT_EQ(report.calls, c.headline ? 1 : 0) << c.what;
    if (c.headline) {
      EXPECT_EQ(report.headline, c.headline) << c.what;
      EXPECT_EQ(report.text, c.err.text()) << c.what;
    }
  }
}

TEST(Driver, OwnPath) {
  std::string p = setup::ownPath();
  EXPECT_EQ(p, testutil::testExe("unit_tests.exe"));
}

// Started by its 8.3 short name, the setup still knows its file by the long
// name, which decides the uninstall mode. (Wine's process creation already
// reports the long name to a program started by its short one, so this is
// shown on the name itself.)
TEST(Driver, LongPathName) {
  const std::string dir = testutil::scratchDir("longname");
  const std::string file = dir + "\\uninstall.exe";
  testutil::writeText(file, "MZ");
  wchar_t shortName[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(win::Utf16(file), shortName, MAX_PATH), 0u);
  const std::string shortPath = win::fromUtf16(shortName);
  EXPECT_EQ(setup::longPathName(shortPath), file) << shortPath;
  EXPECT_FALSE(setup::parseArgs({"/S"}, shortPath).uninstall) << "the short name alone does not say uninstall";
  EXPECT_TRUE(setup::parseArgs({"/S"}, setup::longPathName(shortPath)).uninstall);
  EXPECT_EQ(setup::longPathName(dir + "\\missing.exe"), dir + "\\missing.exe") << "kept when it cannot be learnt";
  EXPECT_EQ(setup::longPathName(""), "");
  testutil::removeTree(dir);
}

namespace {

struct FailFastCall {
  int calls = 0;
  unsigned code = 0;
} failFast;

// Records the call and ends only its own thread, where the real procedure
// ends the process.
void WINAPI fakeFailFast(unsigned code) {
  ++failFast.calls;
  failFast.code = code;
  ExitThread(0);
}

}  // namespace

TEST(Fatal, EndsThroughWindowsFailFast) {
  // The one fatal path of the setup (the library's throw hooks, operator
  // new, the terminate handler and the start-up check all call it) goes to
  // the fail-fast procedure with FAST_FAIL_FATAL_APP_EXIT, never to the C
  // runtime's abort and its message box.
  void* real = win::procs::FailFast.addr;
  ASSERT_NE(real, nullptr) << "the entry starts as the processor's fail-fast";
  failFast = {};
  win::Preset(win::procs::FailFast, reinterpret_cast<void*>(&fakeFailFast));
  HANDLE t = CreateThread(nullptr, 0, [](void*) -> DWORD { setup::fatal(); }, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  CloseHandle(t);
  win::Preset(win::procs::FailFast, real);
  EXPECT_EQ(failFast.calls, 1);
  EXPECT_EQ(failFast.code, unsigned(FAST_FAIL_FATAL_APP_EXIT));
}

TEST(FatalDeathTest, EndsTheProcessWithoutAWindow) {
  // For real, in a child process: Windows ends it with
  // STATUS_STACK_BUFFER_OVERRUN (0xC0000409), the code of every fail-fast,
  // and shows nothing.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(setup::fatal(), testing::ExitedWithCode(static_cast<int>(0xC0000409)), "");
}
