#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "close_app.h"
#include "log.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

// The setup log is open for the test, so that the lines closeApp writes can
// be read back.
class CloseApp : public ::testing::Test {
 protected:
  void SetUp() override {
    log = setup::openLog();
    mark = logMark();
  }
  void TearDown() override { setup::closeLog(log); }
  void* log = nullptr;
  size_t mark = 0;
};

uint64_t ticks() { return GetTickCount64(); }

}  // namespace

TEST_F(CloseApp, NothingRunning) {
  ASSERT_FALSE(FindWindowW(L"RolvaAppWindow", nullptr));
  ASSERT_FALSE(FindWindowW(L"RolvaAdminWindow", nullptr));
  uint64_t t0 = ticks();
  setup::closeApp();
  EXPECT_LT(ticks() - t0, 1000u) << "no wait when nothing runs";
  EXPECT_TRUE(logSince(mark).empty());
}

TEST_F(CloseApp, BothFacesInTableOrder) {
  // Started admin face first: the order of the log lines is the table's.
  Child admin = startFakeApp("/class=RolvaAdminWindow");
  Child app = startFakeApp("/class=RolvaAppWindow");
  ASSERT_TRUE(admin && app);
  setup::closeApp();
  uint64_t end = clockMs();
  ASSERT_TRUE(app.exited());
  ASSERT_TRUE(admin.exited());
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"closing the running program (RolvaAppWindow)",
                                                      "closing the running program (RolvaAdminWindow)"}));
  uint64_t lastExit = std::max(exitTimeMs(app.handle()), exitTimeMs(admin.handle()));
  EXPECT_LT(end - lastExit, 3000u) << "the wait ends when the process exits, not after 10 s";
}

// The window calls through the procedure table, faked: FindWindowW finds a
// window of "RolvaAppWindow" a given number of times; with the process id 0
// closeApp polls for the window to go.
namespace {

struct Seen {
  std::vector<std::string> calls;
  int appWindowLookups = 0;  // FindWindowW answers with a window this often
  DWORD pid = 0;             // the process behind the window
  BOOL posted = TRUE;        // PostMessageW's answer
  DWORD postError = 0;       // its last error when it fails
} seen;

HWND WINAPI fakeFindWindow(LPCWSTR cls, LPCWSTR title) {
  std::string name = win::fromUtf16(cls);
  seen.calls.push_back("find " + name + (title ? " with title" : ""));
  if (name == "RolvaAppWindow" && seen.appWindowLookups > 0) {
    --seen.appWindowLookups;
    return reinterpret_cast<HWND>(0x1234);
  }
  return nullptr;
}
DWORD WINAPI fakeThreadProcessId(HWND w, LPDWORD pid) {
  seen.calls.push_back("pid " + std::to_string(reinterpret_cast<uintptr_t>(w)));
  if (pid) *pid = seen.pid;
  return 0;
}
BOOL WINAPI fakePostMessage(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  seen.calls.push_back("post " + std::to_string(reinterpret_cast<uintptr_t>(w)) + " " + std::to_string(m) + " " +
                       std::to_string(wp) + " " + std::to_string(lp));
  SetLastError(seen.postError);
  return seen.posted;
}

class CloseAppPolling : public CloseApp {
 protected:
  void SetUp() override {
    CloseApp::SetUp();
    seen = {};
    win::Preset(win::procs::FindWindowW, reinterpret_cast<void*>(&fakeFindWindow));
    win::Preset(win::procs::GetWindowThreadProcessId, reinterpret_cast<void*>(&fakeThreadProcessId));
    win::Preset(win::procs::PostMessageW, reinterpret_cast<void*>(&fakePostMessage));
  }
  void TearDown() override {
    win::Preset(win::procs::FindWindowW, nullptr);
    win::Preset(win::procs::GetWindowThreadProcessId, nullptr);
    win::Preset(win::procs::PostMessageW, nullptr);
    CloseApp::TearDown();
  }
};

std::vector<std::string> expected(int appLookups) {
  std::vector<std::string> want = {"find RolvaAppWindow", "pid 4660", "post 4660 16 0 0"};
  for (int i = 0; i < appLookups; ++i) want.push_back("find RolvaAppWindow");
  want.push_back("find RolvaAdminWindow");
  return want;
}

}  // namespace

TEST_F(CloseAppPolling, EndsWhenTheWindowIsGone) {
  seen.appWindowLookups = 3;  // the first lookup and two polls see the window
  setup::closeApp();
  EXPECT_EQ(seen.calls, expected(3));
  EXPECT_EQ(logSince(mark), std::vector<std::string>{"closing the running program (RolvaAppWindow)"});
}

TEST_F(CloseAppPolling, AtMostFiftyPolls) {
  seen.appWindowLookups = 1000;  // the window never goes
  setup::closeApp();
  EXPECT_EQ(seen.calls, expected(50));
}

TEST_F(CloseAppPolling, RefusedPostIsNotWaitedFor) {
  // A copy started as administrator does not take messages from the setup
  // (UIPI): posting fails with error 5. It was never asked to close, so
  // neither the wait for its process nor the polling for its window runs.
  const struct {
    const char* what;
    DWORD pid;
    DWORD error;
  } cases[] = {
      {"no process: would poll 50 times", 0, ERROR_ACCESS_DENIED},
      {"a process that stays: would wait 10 s", GetCurrentProcessId(), ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    seen = {};
    seen.appWindowLookups = 1000;  // the window never goes
    seen.pid = c.pid;
    seen.posted = FALSE;
    seen.postError = c.error;
    const size_t before = logMark();
    const uint64_t t0 = ticks();
    setup::closeApp();
    EXPECT_LT(ticks() - t0, 5000u) << c.what;
    EXPECT_EQ(seen.calls, expected(0)) << c.what;
    EXPECT_EQ(logSince(before), std::vector<std::string>{"could not ask the running program to close (RolvaAppWindow): " +
                                                         win::Error::Win(c.error).text()})
        << c.what;
  }
}
