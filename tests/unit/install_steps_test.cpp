// The install flow's own small operations: default folder, known folders,
// starting the program, and a declined confirmation.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "constants.h"
#include "install.h"
#include "log.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

// Sets an environment variable for the life of the object.
struct EnvVar {
  std::wstring name;
  std::optional<std::wstring> old;
  EnvVar(const wchar_t* n, const wchar_t* value) : name(n) {
    wchar_t buf[4096];
    DWORD len = GetEnvironmentVariableW(n, buf, 4096);
    if (len > 0 && len < 4096) old = std::wstring(buf, len);
    SetEnvironmentVariableW(n, value);
  }
  ~EnvVar() { SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr); }
};

bool userProgramFilesKnown() {
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_UserProgramFiles, KF_FLAG_CREATE, nullptr, &p);
  CoTaskMemFree(p);
  return SUCCEEDED(hr);
}

}  // namespace

TEST(InstallSteps, KnownFolder) {
  EXPECT_EQ(setup::knownFolder(FOLDERID_Programs), programsDir());
  EXPECT_EQ(setup::knownFolder(FOLDERID_Desktop), desktopDir());
  const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(setup::knownFolder(unknown), "");
}

TEST(InstallSteps, DefaultDirFallsBackToLocalAppData) {
  if (userProgramFilesKnown()) {
    PWSTR p = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_UserProgramFiles, 0, nullptr, &p)));
    std::string root = win::fromUtf16(p);
    CoTaskMemFree(p);
    EXPECT_EQ(setup::defaultDir(), root + "\\Rolva");
    GTEST_SKIP() << "the per-user program folder is known here; the fallback is not reached";
  }
  // Wine 8 cannot give FOLDERID_UserProgramFiles: LOCALAPPDATA decides.
  {
    EnvVar v(L"LOCALAPPDATA", L"C:\\Profile\\Local");
    EXPECT_EQ(setup::defaultDir(), "C:\\Profile\\Local\\Programs\\Rolva");
  }
  {
    EnvVar v(L"LOCALAPPDATA", L"");
    EXPECT_EQ(setup::defaultDir(), "Programs\\Rolva") << "empty parts are left out";
  }
  EXPECT_EQ(setup::defaultDir(), defaultInstallDir());
}

namespace {

struct Started {
  std::optional<std::wstring> file, params, dir;
};
std::vector<Started> started;
std::wstring windowsFolder() {
  wchar_t buf[MAX_PATH];
  UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n);
}
std::optional<std::wstring> opt(LPCWSTR s) { return s ? std::optional<std::wstring>(s) : std::nullopt; }
HINSTANCE WINAPI fakeShellExecute(HWND, LPCWSTR, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT) {
  started.push_back({opt(file), opt(params), opt(dir)});
  return reinterpret_cast<HINSTANCE>(42);
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    started.clear();
    win::Preset(win::procs::ShellExecuteW, reinterpret_cast<void*>(&fakeShellExecute));
  }
  void TearDown() override { win::Preset(win::procs::ShellExecuteW, nullptr); }
};

}  // namespace

TEST_F(Launch, Ordinary) {
  ASSERT_FALSE(setup::launch("C:\\Apps\\Rolva\\Rolva.exe", "C:\\Apps\\Rolva", false));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].file, L"C:\\Apps\\Rolva\\Rolva.exe");
  EXPECT_EQ(started[0].params, std::nullopt);
  EXPECT_EQ(started[0].dir, L"C:\\Apps\\Rolva");
}

// Explorer comes from the Windows folder, whatever SystemRoot says.
TEST_F(Launch, ElevatedGoesThroughExplorer) {
  for (const wchar_t* root : {L"C:\\Windows", L"", L"sub", L"C:\\nowhere"}) {
    EnvVar v(L"SystemRoot", *root ? root : nullptr);
    ASSERT_FALSE(setup::launch("C:\\Apps\\Rolva\\Rolva.exe", "C:\\Apps\\Rolva", true));
  }
  ASSERT_EQ(started.size(), 4u);
  for (const Started& s : started) {
    EXPECT_EQ(s.file, windowsFolder() + L"\\explorer.exe");
    EXPECT_EQ(s.params, L"\"C:\\Apps\\Rolva\\Rolva.exe\"");
    EXPECT_EQ(s.dir, std::nullopt);
  }
}

TEST_F(Launch, ElevationOfThisProcess) {
  // The setup asks for no elevation; under Wine it runs with the token's own
  // answer, and launch follows it.
  TOKEN_ELEVATION e{};
  DWORD size = 0;
  bool elevated = GetTokenInformation(GetCurrentProcessToken(), TokenElevation, &e, sizeof e, &size) && size == 4 &&
                  e.TokenIsElevated;
  EXPECT_EQ(setup::isElevated(), elevated);
  ASSERT_FALSE(setup::launch("C:\\R\\Rolva.exe", "C:\\R"));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].file, elevated ? windowsFolder() + L"\\explorer.exe" : L"C:\\R\\Rolva.exe");
}

TEST(InstallSteps, DeclinedConfirmationChangesNothing) {
  // A running copy is not asked to close, nothing is logged by the flow and
  // the folder is not made.
  std::string dir = scratchDir("declined") + "\\Rolva";
  Child app = startFakeApp("/class=RolvaAppWindow");
  ASSERT_TRUE(app);
  void* log = setup::openLog();
  size_t mark = logMark();
  FakeDialogs dialogs;
  dialogs.taskDialog(S_OK, IDCANCEL, true);
  setup::options opts;
  opts.dir = dir;
  win::Error err = setup::install(opts, setupExe());
  setup::closeLog(log);
  EXPECT_TRUE(err.is(setup::errCancelled)) << err.text();
  EXPECT_TRUE(logSince(mark).empty());
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(app.exited(500));
  ASSERT_EQ(dialogs.taskDialogs.size(), 1u);
  ASSERT_EQ(dialogs.taskDialogs[0].buttons.size(), 1u);
  std::string text = dialogs.taskDialogs[0].buttons[0].text.value_or("");
  std::string note = "\nПапка: " + dir;
  EXPECT_TRUE(text.size() > note.size() && text.compare(text.size() - note.size(), note.size(), note) == 0)
      << text << ": the absolute folder is shown";
  removeTree(dir.substr(0, dir.size() - 6));
}

TEST(InstallSteps, EmptyOwnPathStopsAfterTheProgram) {
  // The driver could not learn the setup's own path: the program is in
  // place, then reading the setup fails.
  std::string scratch = scratchDir("noself");
  setup::options opts;
  opts.silent = true;
  opts.dir = scratch + "\\Rolva";
  win::Error err = setup::install(opts, "");
  ASSERT_TRUE(err);
  const std::string prefix = "не удалось прочитать установщик: ";
  EXPECT_EQ(err.text().rfind(prefix, 0), 0u) << err.text();
  EXPECT_GT(err.text().size(), prefix.size());
  EXPECT_TRUE(readBytes(opts.dir + "\\Rolva.exe") == readBytes(appExe()));
  EXPECT_EQ(list(opts.dir), std::vector<std::string>{"Rolva.exe"});
  removeTree(scratch);
}

TEST(InstallSteps, RefusedRegistrationIsReported) {
  // HKEY_CURRENT_USER of this process is a scratch key whose Uninstall key is
  // volatile, so the lasting entry cannot be made under it.
  const std::string scratchKey = "Software\\RolvaTest-install-" + std::to_string(GetCurrentProcessId());
  HKEY root, k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::Utf16(scratchKey), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  const std::string programs = programsDir(), desktop = desktopDir();
  std::string scratch = scratchDir("noreg");
  setup::options opts;
  opts.silent = true;
  opts.dir = scratch + "\\Rolva";
  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
  win::Error err;
  {
    ComInit com;
    err = setup::install(opts, setupExe());
  }
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegCloseKey(root);
  RegDeleteTreeW(HKEY_CURRENT_USER, win::Utf16(scratchKey));
  RegDeleteKeyW(HKEY_CURRENT_USER, win::Utf16(scratchKey));

  ASSERT_TRUE(err);
  const std::string prefix = "не удалось добавить программу в список приложений Windows: ";
  EXPECT_EQ(err.text().rfind(prefix, 0), 0u) << err.text();
  EXPECT_EQ(err.code(), uint32_t(ERROR_CHILD_MUST_BE_VOLATILE)) << "the cause stays attached";
  // Program, uninstaller and links are in place all the same.
  EXPECT_EQ(list(opts.dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
  for (const std::string& folder : {programs, desktop}) {
    EXPECT_TRUE(exists(folder + "\\Rolva.lnk")) << folder;
    EXPECT_TRUE(exists(folder + "\\Rolva — Админка.lnk")) << folder;
  }
  resetProduct();
  removeTree(scratch);
}
