// Removing the uninstaller and its folder after exit: the interpreter's
// command lines, its environment, and what it really deletes under cmd.exe.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include "fs.h"
#include "log.h"
#include "self_delete.h"
#include "testutil.h"
#include "win/error.h"
#include "win/utf16.h"

namespace {

using testutil::exists;

// Keeps this process's current folder across a call that changes it.
struct CwdScope {
  wchar_t buf[MAX_PATH];
  CwdScope() { GetCurrentDirectoryW(MAX_PATH, buf); }
  ~CwdScope() { SetCurrentDirectoryW(buf); }
};

// Files that the moved-out uninstaller leaves in the temp folder.
std::vector<std::string> movedOutLeftovers() {
  std::vector<std::string> out;
  std::string prefix = "rolva-uninstall-" + std::to_string(GetCurrentProcessId()) + "-";
  for (const auto& n : testutil::list(setup::tempDir()))
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  return out;
}

bool waitNoLeftovers(DWORD timeoutMs) {
  return testutil::waitFor([] { return movedOutLeftovers().empty(); }, timeoutMs, 100);
}


// An uninstaller in dir: any file will do, the interpreter only deletes it.
void plantUninstaller(const std::string& dir) {
  ASSERT_FALSE(setup::mkdirAll(dir)) << dir;
  testutil::writeText(dir + "\\uninstall.exe", "MZ");
}

}  // namespace

TEST(SelfDelete, CommandLines) {
  const std::string cmd = "C:\\windows\\System32\\cmd.exe", ping = "C:\\windows\\System32\\PING.EXE";
  // Extensions on, whatever the user's EnableExtensions says: without them
  // "for /l" does not loop.
  EXPECT_EQ(setup::inPlaceCommand(cmd, ping, false, 300),
            "\"C:\\windows\\System32\\cmd.exe\" /d /e:on /v:on /c for /l %i in (1,1,300) do (\"C:\\windows\\System32\\PING.EXE\" "
            "-n 2 127.0.0.1 >nul & del /f /q \"!ROLVA_UNINSTALLER!\" 2>nul & if not exist \"!ROLVA_UNINSTALLER!\" exit)");
  EXPECT_EQ(setup::inPlaceCommand(cmd, ping, true, 30),
            "\"C:\\windows\\System32\\cmd.exe\" /d /e:on /v:on /c for /l %i in (1,1,30) do (\"C:\\windows\\System32\\PING.EXE\" "
            "-n 2 127.0.0.1 >nul & del /f /q \"!ROLVA_UNINSTALLER!\" 2>nul & if not exist \"!ROLVA_UNINSTALLER!\" "
            "(rmdir \"!ROLVA_FOLDER!\" 2>nul & exit))");
}

// cmd.exe and ping.exe come from the system folder, whatever SystemRoot says.
TEST(SelfDelete, ProgramsFromTheSystemFolder) {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string system = win::fromUtf16(std::wstring_view(buf, n));
  for (const char* root : {"", ".", "C:", "\\", "sub\\dir", "C:\\nowhere"}) {
    testutil::ScopedEnv env("SystemRoot", root);
    EXPECT_EQ(setup::interpreterPath(), system + "\\cmd.exe") << root;
    EXPECT_EQ(setup::pingPath(), system + "\\ping.exe") << root;
  }
}

TEST(SelfDelete, EnvironmentBlock) {
  testutil::ScopedEnv mixed("rolva_folder", "old value");
  std::wstring block = setup::environmentWith({{"ROLVA_UNINSTALLER", "C:\\a & b\\%PATH%\\uninstall.exe"},
                                              {"ROLVA_FOLDER", "C:\\a & b\\%PATH%"}});
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0'));
  std::vector<std::string> entries;
  for (size_t i = 0; i < block.size() && block[i]; i += wcslen(block.c_str() + i) + 1)
    entries.push_back(win::fromUtf16(block.c_str() + i));
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=', 1)); };
  int folders = 0;
  for (const auto& e : entries) {
    std::string n = nameOf(e);
    if (CompareStringOrdinal(win::Utf16(n), -1, L"ROLVA_FOLDER", -1, TRUE) == CSTR_EQUAL) {
      ++folders;
      EXPECT_EQ(e, "ROLVA_FOLDER=C:\\a & b\\%PATH%");
    }
  }
  EXPECT_EQ(folders, 1);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "ROLVA_UNINSTALLER=C:\\a & b\\%PATH%\\uninstall.exe"),
            entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "SystemRoot=" + setup::getEnv("SystemRoot")), entries.end());
  for (size_t i = 1; i < entries.size(); ++i) {
    std::wstring a = win::Utf16(nameOf(entries[i - 1])).str(), b = win::Utf16(nameOf(entries[i])).str();
    EXPECT_NE(CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE), CSTR_GREATER_THAN) << entries[i];
  }
}

// The folder goes at once and the file a moment later, whatever characters
// the path holds; folders whose names an expansion of those characters
// would give are not touched.
TEST(SelfDelete, MovedOutWhateverTheName) {
  CwdScope cwd;
  const std::string base = testutil::scratchDir("selfdel");
  const std::string user = setup::getEnv("USERNAME");
  ASSERT_FALSE(user.empty());
  // Decoys: what cmd.exe would make of the names below if it expanded them.
  const std::vector<std::string> decoys = {user, "1", "C"};
  for (const auto& d : decoys) plantUninstaller(base + "\\" + d);
  const std::vector<std::string> names = {"Rolva Test", "Жёлтый «Rolva»", "a & b", "c ^ d (x)", "%PATH%",
                                          "50%off%", "%USERNAME%", "!USERNAME!", "x%i", "%~dpi", "%CD%"};
  for (const auto& n : names) {
    const std::string dir = base + "\\" + n;
    plantUninstaller(dir);
    setup::deleteAfterExit(dir + "\\uninstall.exe", "\"" + dir + "\"");
    EXPECT_FALSE(exists(dir)) << n;
  }
  EXPECT_TRUE(waitNoLeftovers(15000));
  for (const auto& d : decoys) EXPECT_TRUE(exists(base + "\\" + d + "\\uninstall.exe")) << d;
  testutil::removeTree(base);
}

// A folder that holds more than the uninstaller stays, with what it holds.
TEST(SelfDelete, FolderWithOtherFilesStays) {
  CwdScope cwd;
  const std::string dir = testutil::scratchDir("selfdel-full");
  plantUninstaller(dir);
  testutil::writeText(dir + "\\notes.txt", "mine");
  setup::deleteAfterExit(dir + "\\uninstall.exe", dir);
  EXPECT_FALSE(exists(dir + "\\uninstall.exe"));
  EXPECT_TRUE(exists(dir + "\\notes.txt"));
  EXPECT_TRUE(waitNoLeftovers(15000));
  testutil::removeTree(dir);
}

// No interpreter: the moved-out uninstaller stays in the temporary folder,
// under the name of its run that the next run's sweep removes, and the log
// says so; it never goes back into the install folder, where nothing would
// remove it.
TEST(SelfDelete, InterpreterMissing) {
  CwdScope cwd;
  void* log = setup::openLog();
  const std::string dir = testutil::scratchDir("selfdel-nocmd");
  plantUninstaller(dir);
  size_t mark = testutil::logMark();
  setup::deleteAfterExit(dir + "\\uninstall.exe", "\"" + dir + "\"", dir + "\\no such windows\\cmd.exe",
                         setup::pingPath());
  EXPECT_FALSE(exists(dir + "\\uninstall.exe"));
  EXPECT_FALSE(exists(dir)) << "the emptied folder stays";
  const std::vector<std::string> moved = movedOutLeftovers();
  EXPECT_EQ(moved.size(), 1u);
  auto lines = testutil::logSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "uninstaller stays in " + setup::tempDir() + ": ";
  EXPECT_TRUE(lines[0] == prefix + win::Error::Win(ERROR_PATH_NOT_FOUND).text() ||
              lines[0] == prefix + win::Error::Win(ERROR_FILE_NOT_FOUND).text())
      << lines[0];
  setup::closeLog(log);
  for (const std::string& n : moved) DeleteFileW(win::Utf16(setup::tempDir() + "\\" + n));
  testutil::removeTree(dir);
}

// In place, the interpreter deletes only the name this run gave the file:
// an uninstaller that a later run writes under the usual name at once,
// while the interpreter still waits, stays, and so does its folder.
TEST(SelfDelete, InPlaceSparesALaterUninstaller) {
  CwdScope cwd;
  const std::string base = testutil::scratchDir("selfdel-later");
  testutil::ScopedEnv tmp("TMP", "C:\\no such folder\\temp"), tmpAlt("TEMP", "C:\\no such folder\\temp");
  const std::string dir = base + "\\Rolva";
  plantUninstaller(dir);
  setup::deleteAfterExit(dir + "\\uninstall.exe", dir);
  testutil::writeText(dir + "\\uninstall.exe", "a later run's uninstaller");
  // The interpreter's first pass comes after about a second; it ends once
  // the file it deletes is gone.
  EXPECT_TRUE(testutil::waitNoInterpreter(15000));
  EXPECT_EQ(testutil::list(dir), std::vector<std::string>{"uninstall.exe"});
  testutil::removeTree(base);
}

// On another volume than the temp folder the file cannot be moved out: the
// interpreter deletes it in place, reading both paths from its environment.
TEST(SelfDelete, InPlaceOnAnotherVolume) {
  const std::string shm = "Z:\\dev\\shm";
  const std::string probe = shm + "\\rolva-probe-" + std::to_string(GetCurrentProcessId());
  testutil::writeText(probe, "x");
  const std::string target = setup::tempDir() + "\\rolva-probe-moved";
  bool sameVolume = MoveFileExW(win::Utf16(probe), win::Utf16(target), 0) != 0;
  DeleteFileW(win::Utf16(probe));
  DeleteFileW(win::Utf16(target));
  if (sameVolume) GTEST_SKIP() << "no second volume here: " << shm << " moves into the temp folder";

  const std::string base = shm + "\\rolva-selfdel-" + std::to_string(GetCurrentProcessId());
  const std::string user = setup::getEnv("USERNAME");
  plantUninstaller(base + "\\" + user);  // a decoy
  const std::vector<std::string> names = {"Rolva Test", "Жёлтый «Rolva»", "a & b", "c ^ d (x)", "e!f"};
  for (const auto& n : names) plantUninstaller(base + "\\" + n);
  for (const auto& n : names) {
    setup::deleteAfterExit(base + "\\" + n + "\\uninstall.exe", base + "\\" + n);
    // Renamed in its folder, not moved out: the folder still holds it.
    EXPECT_FALSE(testutil::list(base + "\\" + n).empty()) << "moved out although on another volume: " << n;
  }
  for (const auto& n : names) EXPECT_TRUE(testutil::waitGone(base + "\\" + n, 15000)) << n;
  EXPECT_TRUE(exists(base + "\\" + user + "\\uninstall.exe"));
  testutil::removeTree(base);
}

// A temporary folder that does not exist, or is not fully qualified: the
// uninstaller is not moved there, and the interpreter deletes it in place,
// working in the system folder.
TEST(SelfDelete, InPlaceWithoutAUsableTempFolder) {
  CwdScope cwd;
  const std::string base = testutil::scratchDir("selfdel-notemp");
  for (const char* temp : {"C:\\no such folder\\temp", "relative\\temp"}) {
    SCOPED_TRACE(temp);
    testutil::ScopedEnv tmp("TMP", temp), tmpAlt("TEMP", temp);
    EXPECT_EQ(setup::usableTempDir(), "");
    const std::string dir = base + "\\Rolva";
    plantUninstaller(dir);
    setup::deleteAfterExit(dir + "\\uninstall.exe", dir);
    EXPECT_TRUE(testutil::waitGone(dir, 15000)) << testing::PrintToString(testutil::list(dir));
  }
  testutil::removeTree(base);
}
