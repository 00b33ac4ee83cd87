// The real setup killed at twenty points spread over its run, in a first
// install and in an update over a running copy of the previous version.
// After each kill the previous version still starts, or a plain re-run of
// the silent install makes a complete installation; a silent uninstall then
// leaves nothing of the product.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

using testutil::Child;
using testutil::q;

namespace {

constexpr int killPoints = 20;

// A run of the setup and its exit code; -1 (with the reason on the test's
// output) when it could not be started or did not end within two minutes.
int setup(const std::string& args) {
  Child run(testutil::start(q(testutil::setupExe()) + " " + args));
  if (!run) {
    std::cout << "the setup did not start: Windows error " << GetLastError() << std::endl;
    return -1;
  }
  if (!run.exited(120000)) {
    std::cout << "the setup did not end: wait error " << GetLastError() << std::endl;
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(run.handle(), &code);
  return static_cast<int>(code);
}

// What the folder holds after a kill.
enum class Found { nothing, previous, current };
const char* const foundNames[] = {"no program yet", "previous program", "new program"};

class KilledMidway : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::resetProduct();
    dir = testutil::defaultInstallDir();
    previous = testutil::previousProgram();
    current = testutil::readBytes(testutil::appExe());
  }
  void TearDown() override {
    app = Child();
    testutil::resetProduct();
  }

  // The state before the setup starts: nothing, or the previous version
  // installed and running.
  void prepare(bool update) {
    app = Child();
    testutil::resetProduct();
    if (!update) return;
    testutil::seedInstallation(dir);
    ASSERT_TRUE(testutil::writeBytes(dir + "\\Rolva.exe", previous));
    app = Child(testutil::start(q(dir + "\\Rolva.exe")));
    ASSERT_TRUE(app);
    ASSERT_NE(testutil::waitWindowOf(GetProcessId(app.handle()), L"RolvaAppWindow", 20000), nullptr);
  }

  // Checks the folder as a kill left it: only the product's file names, and
  // under the program's own name a whole program, old or new, never a part.
  Found inspect() {
    for (const std::string& name : testutil::list(dir))
      EXPECT_TRUE(testutil::productFileName(name)) << "unexpected " << name;
    const std::string program = dir + "\\Rolva.exe", uninstaller = dir + "\\uninstall.exe";
    if (testutil::exists(uninstaller)) {
      EXPECT_TRUE(testutil::readBytes(uninstaller) == testutil::readBytes(testutil::setupExe()))
          << "uninstall.exe is not a whole copy of the setup";
    }
    if (!testutil::exists(program)) return Found::nothing;
    auto bytes = testutil::readBytes(program);
    if (bytes == previous) return Found::previous;
    EXPECT_TRUE(bytes == current) << "Rolva.exe is neither the previous nor the new program (" << bytes.size()
                                  << " bytes)";
    return Found::current;
  }

  void killAtSpreadPoints(bool update) {
    // The length of a whole run from the same starting state.
    ASSERT_NO_FATAL_FAILURE(prepare(update));
    const ULONGLONG t0 = GetTickCount64();
    ASSERT_EQ(setup("/S"), 0);
    const ULONGLONG runMs = GetTickCount64() - t0;
    ASSERT_EQ(testutil::installFaults(dir), std::vector<std::string>{});
    if (update) {
      EXPECT_TRUE(app.exited(10000)) << "the running copy was asked to close";
    }

    std::map<Found, int> seen;
    for (int i = 0; i < killPoints; ++i) {
      const DWORD delay = static_cast<DWORD>(runMs * (2 * i + 1) / (2 * killPoints));
      SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay) + " ms of " +
                   std::to_string(runMs));
      ASSERT_NO_FATAL_FAILURE(prepare(update));

      Child run(testutil::start(q(testutil::setupExe()) + " /S"));
      ASSERT_TRUE(run);
      Sleep(delay);
      TerminateProcess(run.handle(), 99);
      ASSERT_TRUE(run.exited(10000));

      const Found found = inspect();
      ++seen[found];
      const bool previousIntact = update && found == Found::previous;
      if (previousIntact) {
        EXPECT_TRUE(testutil::appStarts(dir + "\\Rolva.exe")) << "the previous version starts";
      }

      // Where the previous version is gone (or there was none) the re-run
      // must repair; where it survived, every other point re-runs as well
      // and the rest go straight to the uninstall.
      if (!previousIntact || i % 2 == 1) {
        EXPECT_EQ(setup("/S"), 0);
        EXPECT_EQ(testutil::installFaults(dir), std::vector<std::string>{});
        EXPECT_EQ(testutil::list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
      }
      EXPECT_EQ(setup("/uninstall /S"), 0);
      if (app) {
        EXPECT_TRUE(app.exited(10000)) << "the running copy was asked to close";
      }
      EXPECT_EQ(testutil::productTraces(dir), std::vector<std::string>{});
    }

    std::cout << (update ? "update" : "first install") << ": run " << runMs << " ms; kills found";
    for (const auto& [found, n] : seen) std::cout << " " << foundNames[static_cast<int>(found)] << " " << n;
    std::cout << std::endl;
  }

  std::string dir;
  std::vector<unsigned char> previous, current;
  Child app;
};

}  // namespace

TEST_F(KilledMidway, FirstInstall) { killAtSpreadPoints(false); }

TEST_F(KilledMidway, UpdateOverRunningCopy) { killAtSpreadPoints(true); }
