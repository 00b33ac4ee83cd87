/*
 * Tests the window helpers and win::Run in two ways. The WindowHelpers tests start a real helper
 * program and watch its window and process; the RunCalls tests put a fake in place of
 * ShellExecuteExW, which records its arguments and answers with a result and a last error that the
 * test sets beforehand. In both, an Error that converts to false means success.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/procs.h"
#include "win/shell.h"
#include "win/utf16.h"

using namespace testutil;

TEST(WindowHelpers, FindPidAndPost) {
  EXPECT_EQ(win::FindWindow("RolvaNoSuchWindowClass"), 0u);

  Child app = startFakeApp("/class=RolvaAdminWindow");
  ASSERT_TRUE(app);
  uintptr_t w = win::FindWindow("RolvaAdminWindow");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(win::WindowProcessID(w), GetProcessId(app.handle()));

  EXPECT_FALSE(win::PostMessage(w, WM_CLOSE, 0, 0));
  ASSERT_TRUE(app.exited(10000)) << "the posted WM_CLOSE reached the window";
  // The old handle is asked about again below, so the window has to be gone first.
  EXPECT_TRUE(waitNoWindow(L"RolvaAdminWindow", 5000));
  EXPECT_EQ(win::WindowProcessID(w), 0u) << "a destroyed window has no process";
  win::Error err = win::PostMessage(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(err) << "a destroyed window takes no message";
  EXPECT_EQ(err.code(), uint32_t(ERROR_INVALID_WINDOW_HANDLE)) << err.text();
}

TEST(WindowHelpers, RunStartsAProgram) {
  std::string dir = scratchDir("run");
  std::string ready = dir + "\\ready";
  ASSERT_FALSE(win::Run(testExe("fake_app.exe"), "/class=RolvaAdminWindow /ready=" + q(ready), dir));
  EXPECT_TRUE(waitExists(ready, 20000));
  HWND w = waitWindow(L"RolvaAdminWindow", 10000);
  ASSERT_TRUE(w);
  // The program runs with dir as its working directory, which Windows will not remove while a
  // process uses it, so it is closed before removeTree.
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(waitNoWindow(L"RolvaAdminWindow", 10000));

  win::Error err = win::Run(dir + "\\missing.exe", "", "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(ERROR_FILE_NOT_FOUND)) << err.text();
  removeTree(dir);
}

namespace {

struct ShellCall {
  DWORD size;
  ULONG mask;
  uintptr_t owner;
  // Copied during the call, as the caller's pointers need not outlive it; nullopt stands for a
  // null pointer and differs from an empty string.
  std::optional<std::wstring> verb, file, params, dir;
  int show;
};
std::vector<ShellCall> shellCalls;
BOOL shellResult = TRUE;
DWORD shellError = 0;

std::optional<std::wstring> opt(LPCWSTR s) { return s ? std::optional<std::wstring>(s) : std::nullopt; }

BOOL WINAPI fakeShellExecuteEx(SHELLEXECUTEINFOW* info) {
  shellCalls.push_back({info->cbSize, info->fMask, reinterpret_cast<uintptr_t>(info->hwnd), opt(info->lpVerb),
                        opt(info->lpFile), opt(info->lpParameters), opt(info->lpDirectory), info->nShow});
  // Set last, since the allocations above could change the thread's last error.
  SetLastError(shellError);
  return shellResult;
}

class RunCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    shellCalls.clear();
    shellResult = TRUE;
    shellError = 0;
    win::Preset(win::procs::ShellExecuteExW, reinterpret_cast<void*>(&fakeShellExecuteEx));
  }
  // Takes the fake out again, so that later tests do not reach it.
  void TearDown() override { win::Preset(win::procs::ShellExecuteExW, nullptr); }
};

}  // namespace

TEST_F(RunCalls, EmptyTextsAreNullPointers) {
  ASSERT_FALSE(win::Run("C:\\Программы\\Rolva.exe", "", ""));
  ASSERT_FALSE(win::Run("C:\\R\\Rolva.exe", "--admin", "C:\\R"));
  // Stops here unless both calls arrived, because the indexes below rely on them.
  ASSERT_EQ(shellCalls.size(), 2u);
  EXPECT_EQ(shellCalls[0].size, sizeof(SHELLEXECUTEINFOW));
  EXPECT_EQ(shellCalls[0].owner, 0u);
  EXPECT_EQ(shellCalls[0].verb, L"open");
  EXPECT_EQ(shellCalls[0].file, L"C:\\Программы\\Rolva.exe");
  EXPECT_EQ(shellCalls[0].params, std::nullopt);
  EXPECT_EQ(shellCalls[0].dir, std::nullopt);
  EXPECT_EQ(shellCalls[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(shellCalls[1].params, L"--admin");
  EXPECT_EQ(shellCalls[1].dir, L"C:\\R");
}

TEST_F(RunCalls, TheShellShowsNoErrorBox) {
  // A silent install started with /run shows no window of its own, and the
  // shell must not show one either: the failure comes back as a value. The
  // setup exits right after starting the program, so the call also waits
  // for the start to be handed over.
  shellResult = FALSE;
  shellError = ERROR_FILE_NOT_FOUND;
  win::Error err = win::Run("C:\\R\\missing.exe", "", "");
  ASSERT_EQ(shellCalls.size(), 1u);
  EXPECT_EQ(shellCalls[0].mask, ULONG(SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST_F(RunCalls, FailureCarriesTheLastError) {
  shellResult = FALSE;
  shellError = ERROR_ACCESS_DENIED;
  win::Error err = win::Run("a.exe", "", "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(ERROR_ACCESS_DENIED));
  // A failed call that leaves a last error of 0 must still come back as a failure; Run then
  // reports errInvalidArgument.
  shellError = 0;
  err = win::Run("a.exe", "", "");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(win::errInvalidArgument())) << err.text();
}
