#include <gtest/gtest.h>

#include <string>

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

  win::PostMessage(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(app.exited(10000)) << "the posted WM_CLOSE reached the window";
  EXPECT_TRUE(waitNoWindow(L"RolvaAdminWindow", 5000));
  EXPECT_EQ(win::WindowProcessID(w), 0u) << "a destroyed window has no process";
  win::PostMessage(w, WM_CLOSE, 0, 0);  // returns normally
}

TEST(WindowHelpers, RunStartsAProgram) {
  std::string dir = scratchDir("run");
  std::string ready = dir + "\\ready";
  ASSERT_FALSE(win::Run(testExe("fake_app.exe"), "/class=RolvaAdminWindow /ready=" + q(ready), dir));
  EXPECT_TRUE(waitExists(ready, 20000));
  HWND w = waitWindow(L"RolvaAdminWindow", 10000);
  ASSERT_TRUE(w);
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(waitNoWindow(L"RolvaAdminWindow", 10000));

  win::Error err = win::Run(dir + "\\missing.exe", "", "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(ERROR_FILE_NOT_FOUND)) << err.text();
  removeTree(dir);
}

namespace {

struct ShellCall {
  uintptr_t owner;
  std::optional<std::wstring> verb, file, params, dir;
  int show;
};
std::vector<ShellCall> shellCalls;
INT_PTR shellResult = 42;
DWORD shellError = 0;

std::optional<std::wstring> opt(LPCWSTR s) { return s ? std::optional<std::wstring>(s) : std::nullopt; }

HINSTANCE WINAPI fakeShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT show) {
  shellCalls.push_back({reinterpret_cast<uintptr_t>(owner), opt(verb), opt(file), opt(params), opt(dir), show});
  SetLastError(shellError);
  return reinterpret_cast<HINSTANCE>(shellResult);
}

class RunCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    shellCalls.clear();
    shellResult = 42;
    shellError = 0;
    win::Preset(win::procs::ShellExecuteW, reinterpret_cast<void*>(&fakeShellExecute));
  }
  void TearDown() override { win::Preset(win::procs::ShellExecuteW, nullptr); }
};

}  // namespace

TEST_F(RunCalls, EmptyTextsAreNullPointers) {
  ASSERT_FALSE(win::Run("C:\\Программы\\Rolva.exe", "", ""));
  ASSERT_FALSE(win::Run("C:\\R\\Rolva.exe", "--admin", "C:\\R"));
  ASSERT_EQ(shellCalls.size(), 2u);
  EXPECT_EQ(shellCalls[0].owner, 0u);
  EXPECT_EQ(shellCalls[0].verb, L"open");
  EXPECT_EQ(shellCalls[0].file, L"C:\\Программы\\Rolva.exe");
  EXPECT_EQ(shellCalls[0].params, std::nullopt);
  EXPECT_EQ(shellCalls[0].dir, std::nullopt);
  EXPECT_EQ(shellCalls[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(shellCalls[1].params, L"--admin");
  EXPECT_EQ(shellCalls[1].dir, L"C:\\R");
}

TEST_F(RunCalls, ResultOf32OrLessIsAnError) {
  shellResult = 33;
  EXPECT_FALSE(win::Run("a.exe", "", ""));
  shellResult = 32;
  shellError = ERROR_ACCESS_DENIED;
  win::Error err = win::Run("a.exe", "", "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(ERROR_ACCESS_DENIED));
  shellResult = 2;
  shellError = 0;
  err = win::Run("a.exe", "", "");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(win::errInvalidArgument())) << err.text();
}
