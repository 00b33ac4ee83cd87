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
  EXPECT_TRUE(setup::closeApp().ok());
  EXPECT_LT(ticks() - t0, 1000u) << "no wait when nothing runs";
  EXPECT_TRUE(logSince(mark).empty());
}

TEST_F(CloseApp, BothFacesInTableOrder) {
  // Started admin face first: the order of the log lines is the table's.
  Child admin = startFakeApp("/class=RolvaAdminWindow");
  Child app = startFakeApp("/class=RolvaAppWindow");
  ASSERT_TRUE(admin && app);
  EXPECT_TRUE(setup::closeApp().ok());
  uint64_t end = clockMs();
  ASSERT_TRUE(app.exited());
  ASSERT_TRUE(admin.exited());
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"closing the running program (RolvaAppWindow)",
                                                      "closing the running program (RolvaAdminWindow)"}));
  uint64_t lastExit = std::max(exitTimeMs(app.handle()), exitTimeMs(admin.handle()));
  EXPECT_LT(end - lastExit, 3000u) << "the wait ends when the process exits, not after 10 s";
}

// The window calls through the procedure table, faked: FindWindowExW lists
// a given number of windows of "RolvaAppWindow", each for a given number of
// lookups; with the process id 0 closeApp watches the windows until they go.
namespace {

struct Seen {
  std::vector<std::string> calls;
  int windows = 1;           // windows of RolvaAppWindow, 0x1000, 0x1001, ...
  int appWindowLookups = 0;  // lookups of the class that still list them
  DWORD pid = 0;             // the process behind each window
  BOOL posted = TRUE;        // PostMessageW's answer
  DWORD postError = 0;       // its last error when it fails
} seen;

HWND WINAPI fakeFindWindowEx(HWND parent, HWND after, LPCWSTR cls, LPCWSTR title) {
  std::string name = win::fromUtf16(cls);
  if (!after) seen.calls.push_back("find " + name + (title || parent ? " with more" : ""));
  if (name != "RolvaAppWindow" || seen.appWindowLookups <= 0) return nullptr;
  const uintptr_t next = after ? reinterpret_cast<uintptr_t>(after) + 1 : 0x1000;
  if (next >= 0x1000u + seen.windows) {
    --seen.appWindowLookups;  // one lookup has listed them all
    return nullptr;
  }
  return reinterpret_cast<HWND>(next);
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
    win::Preset(win::procs::FindWindowExW, reinterpret_cast<void*>(&fakeFindWindowEx));
    win::Preset(win::procs::GetWindowThreadProcessId, reinterpret_cast<void*>(&fakeThreadProcessId));
    win::Preset(win::procs::PostMessageW, reinterpret_cast<void*>(&fakePostMessage));
  }
  void TearDown() override {
    win::Preset(win::procs::FindWindowExW, nullptr);
    win::Preset(win::procs::GetWindowThreadProcessId, nullptr);
    win::Preset(win::procs::PostMessageW, nullptr);
    CloseApp::TearDown();
  }
};

const std::string stillRunning =
    "не удалось закрыть Rolva: программа всё ещё работает — закройте её и повторите";

}  // namespace

TEST_F(CloseAppPolling, EndsWhenEveryWindowIsGone) {
  // Two windows; the first lookup and two watches of each list them.
  seen.windows = 2;
  seen.appWindowLookups = 5;
  EXPECT_TRUE(setup::closeApp().ok());
  const std::vector<std::string> want = {
      "find RolvaAppWindow", "pid 4096", "post 4096 16 0 0", "pid 4097", "post 4097 16 0 0", "find RolvaAdminWindow",
      // the first window is watched until it goes, then the second
      "find RolvaAppWindow", "find RolvaAppWindow", "find RolvaAppWindow", "find RolvaAppWindow",
      "find RolvaAppWindow", "find RolvaAppWindow"};
  EXPECT_EQ(seen.calls, want);
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"closing the running program (RolvaAppWindow)",
                                                      "closing the running program (RolvaAppWindow)"}));
}

TEST_F(CloseAppPolling, AWindowThatStaysIsAnErrorAfterTheBoundedWait) {
  seen.appWindowLookups = 1000;  // the window never goes
  const uint64_t t0 = ticks();
  win::Error err = setup::closeApp();
  const uint64_t took = ticks() - t0;
  EXPECT_EQ(err.text(), stillRunning);
  EXPECT_GE(took, 9000u);
  EXPECT_LT(took, 15000u) << "about 10 s, not more";
  const long watches = std::count(seen.calls.begin(), seen.calls.end(), "find RolvaAppWindow") - 1;
  EXPECT_LE(watches, 52) << "at most 50 watches of 200 ms, and the last look";
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"closing the running program (RolvaAppWindow)",
                                                      "the running program did not close (RolvaAppWindow)"}));
}

TEST_F(CloseAppPolling, RefusedPostIsNotWaitedForAndFails) {
  // A copy started as administrator does not take messages from the setup
  // (UIPI): posting fails with error 5. It was never asked to close, so
  // neither the wait for its process nor the watch of its window runs, and
  // the copy stays: an error.
  const struct {
    const char* what;
    DWORD pid;
  } cases[] = {
      {"no process: would watch 50 times", 0},
      {"a process that stays: would wait 10 s", GetCurrentProcessId()},
  };
  for (const auto& c : cases) {
    seen = {};
    seen.appWindowLookups = 1000;  // the window never goes
    seen.pid = c.pid;
    seen.posted = FALSE;
    seen.postError = ERROR_ACCESS_DENIED;
    const size_t before = logMark();
    const uint64_t t0 = ticks();
    EXPECT_EQ(setup::closeApp().text(), stillRunning) << c.what;
    EXPECT_LT(ticks() - t0, 5000u) << c.what;
    // (One look tells a refusal from a window that went meanwhile.)
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"find RolvaAppWindow", "pid 4096", "post 4096 16 0 0",
                                                    "find RolvaAppWindow", "find RolvaAdminWindow"}))
        << c.what;
    EXPECT_EQ(logSince(before),
              (std::vector<std::string>{"could not ask the running program to close (RolvaAppWindow): " +
                                            win::Error::Win(ERROR_ACCESS_DENIED).text(),
                                        "the running program did not close (RolvaAppWindow)"}))
        << c.what;
  }
}

TEST_F(CloseAppPolling, AWindowGoneBeforeThePostIsAClosingCopy) {
  // A run that asked the copy to close ended (killed) while the copy closed:
  // the window is destroyed between the lookup and the post, which fails
  // with error 1400. The copy is closing, not refusing: the run goes on.
  seen.appWindowLookups = 1;
  seen.posted = FALSE;
  seen.postError = ERROR_INVALID_WINDOW_HANDLE;
  EXPECT_TRUE(setup::closeApp().ok());
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"the running program is closing (RolvaAppWindow)"}));
}
