// The silent uninstall of the real setup: what goes, what stays, the log,
// and the uninstaller's own removal after it has exited.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
const char* linkNames[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
const DWORD selfDeleteWait = 15000;  // the interpreter's first pass comes after about a second

std::string roamingData() { return knownFolder(FOLDERID_RoamingAppData) + "\\Rolva"; }
std::string localData() { return knownFolder(FOLDERID_LocalAppData) + "\\Rolva"; }

// The real silent install into dir.
void install(const std::string& dir) {
  ASSERT_EQ(run(q(setupExe()) + " /S " + q("/D=" + dir)), 0) << dir;
  ASSERT_TRUE(exists(dir + "\\uninstall.exe")) << dir;
}

std::string registered(const char* name) {
  auto v = regGet(uninstallKey, name);
  return v ? v->text() : std::string();
}

// Leftovers of interrupted or in-use replacements, and the user's data.
void addLeftovers(const std::string& dir) {
  for (const char* n : {"Rolva.exe.new", "uninstall.exe.new", "Rolva.exe.old", "Rolva.exe.old-3",
                        "Rolva.exe.old-1734000000000000000", "uninstall.exe.old", "uninstall.exe.old-1"})
    writeText(dir + "\\" + n, "old");
}
void addData() {
  for (const std::string& d : {roamingData(), localData()}) {
    CreateDirectoryW(win::Utf16(d).c_str(), nullptr);
    CreateDirectoryW(win::Utf16(d + "\\trips").c_str(), nullptr);
    writeText(d + "\\trips\\t1.json", "{}");
  }
}

void expectNoLinksNoKeys() {
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const char* n : linkNames) EXPECT_FALSE(exists(folder + "\\" + n)) << folder << "\\" << n;
  EXPECT_FALSE(regKeyExists(uninstallKey));
  EXPECT_FALSE(regKeyExists(appPathsKey));
}

// A folder with files of the product's names that must survive.
void seedFiles(const std::string& dir) {
  CreateDirectoryW(win::Utf16(dir).c_str(), nullptr);
  writeText(dir + "\\Rolva.exe", "decoy");
  writeText(dir + "\\uninstall.exe", "decoy");
}

std::string envVar(const char* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(win::Utf16(name).c_str(), buf, 1024);
  return n && n < 1024 ? win::fromUtf16(std::wstring_view(buf, n)) : std::string();
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override { resetProduct(); }
  void TearDown() override { resetProduct(); }
};

}  // namespace

// The uninstall command as Windows runs it, with and without the data.
TEST_F(Uninstall, QuietUninstallStringAsStored) {
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "/purge" : "data kept");
    const std::string dir = defaultInstallDir();
    install(dir);
    addLeftovers(dir);
    addData();
    const std::string command = registered("QuietUninstallString");
    ASSERT_EQ(command, q(dir + "\\uninstall.exe") + " /uninstall /S");

    size_t mark = logMark();
    ASSERT_EQ(run(command + (purge ? " /purge" : "")), 0);

    expectNoLinksNoKeys();
    // The running uninstaller has moved itself out, so the folder is gone
    // already; the moved file goes once the uninstaller has exited.
    EXPECT_FALSE(exists(dir)) << testing::PrintToString(list(dir));
    EXPECT_TRUE(waitNoMovedUninstaller(selfDeleteWait));
    EXPECT_EQ(exists(roamingData() + "\\trips\\t1.json"), !purge);
    EXPECT_EQ(exists(localData() + "\\trips\\t1.json"), !purge);
    EXPECT_EQ(exists(roamingData()), !purge);
    EXPECT_EQ(exists(localData()), !purge);
    std::string args = purge ? "[\"/uninstall\" \"/S\" \"/purge\"]" : "[\"/uninstall\" \"/S\"]";
    EXPECT_EQ(logSince(mark), (std::vector<std::string>{"setup 1.0.0, args " + args,
                                                        "uninstall from " + dir + ", with data: " +
                                                            (purge ? "true" : "false"),
                                                        "uninstalled"}));
    resetProduct();
  }
}

// The setup under its own name: the uninstaller and the folder go at once,
// and no interpreter is started for them.
TEST_F(Uninstall, DistributedSetupRemovesAtOnce) {
  const std::string dir = defaultInstallDir();
  install(dir);
  HANDLE h = start(q(setupExe()) + " /uninstall /S");
  ASSERT_TRUE(h);
  DWORD pid = GetProcessId(h);
  ASSERT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(childProcesses(pid).empty()) << childProcesses(pid)[0];
  EXPECT_FALSE(exists(dir));
  expectNoLinksNoKeys();
}

// Without a registration, the uninstaller beside the program, under its
// name in any letter case, removes that folder.
TEST_F(Uninstall, UnregisteredUninstallerBesideTheProgram) {
  const std::string dir = scratchDir("unreg") + "\\Rolva";
  CreateDirectoryW(win::Utf16(dir).c_str(), nullptr);
  ASSERT_TRUE(copyFile(appExe(), dir + "\\Rolva.exe"));
  ASSERT_TRUE(copyFile(setupExe(), dir + "\\UNINSTALL.EXE"));
  writeText(dir + "\\Rolva.exe.old", "old");
  ASSERT_EQ(run(q(dir + "\\UNINSTALL.EXE") + " /S"), 0);
  EXPECT_FALSE(exists(dir)) << testing::PrintToString(list(dir));
  EXPECT_TRUE(waitNoMovedUninstaller(selfDeleteWait));
  removeTree(dir.substr(0, dir.rfind('\\')));
}

// Not installed: nothing changes and the run fails. An uninstaller counts
// only beside the program, or beside what proves that a run of ours set the
// program aside there: files that merely carry the product's names do not.
TEST_F(Uninstall, NotInstalled) {
  struct Case {
    const char* what;
    const char* setupName;
    bool withProgram;
    std::vector<const char*> others;  // files beside it
  };
  const Case cases[] = {
      {"setup under its own name beside the program", "Rolva-Setup.exe", true, {"Rolva.exe.old"}},
      {"uninstall.exe without the program, beside a file of the user's", "uninstall.exe", false, {"notes.txt"}},
      {"a copy of uninstall.exe in a backup folder, beside the user's own old copies", "uninstall.exe", false,
       {"Rolva.exe.old", "uninstall.exe.old", "Rolva.exe.old-5"}},
      {"a lone uninstaller, beside no registration", "uninstall.exe", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = scratchDir("notinst");
    if (c.withProgram) {
      ASSERT_TRUE(copyFile(appExe(), dir + "\\Rolva.exe"));
    }
    ASSERT_TRUE(copyFile(setupExe(), dir + "\\" + c.setupName));
    for (const char* other : c.others) writeText(dir + "\\" + other, "old");
    addData();
    const auto before = list(dir);
    size_t mark = logMark();
    EXPECT_EQ(run(q(dir + "\\" + c.setupName) + " /uninstall /S /purge"), 1);
    auto lines = logSince(mark);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "error: Rolva не установлен для этого пользователя");
    Sleep(2000);  // nothing may be deleted later either
    EXPECT_EQ(list(dir), before);
    EXPECT_TRUE(exists(roamingData() + "\\trips\\t1.json"));
    EXPECT_TRUE(exists(localData() + "\\trips\\t1.json"));
    removeTree(dir);
  }
}

// A registration whose folder on this computer holds neither the program nor
// the uninstaller (a roaming profile on a second computer): the links and
// the entry go, as a script's silent uninstall expects, the log says that
// Rolva is not installed here, and no file or folder is touched.
TEST_F(Uninstall, RegisteredFolderEmptyOnThisComputer) {
  const std::string dir = defaultInstallDir();
  install(dir);
  for (const std::string& name : list(dir)) DeleteFileW(win::Utf16(dir + "\\" + name));
  ASSERT_EQ(list(dir), std::vector<std::string>{});
  addData();
  size_t mark = logMark();
  ASSERT_EQ(run(q(setupExe()) + " /uninstall /S /purge"), 0);
  expectNoLinksNoKeys();
  EXPECT_TRUE(exists(dir)) << "a folder that holds nothing of ours here is not ours to remove";
  EXPECT_TRUE(exists(roamingData() + "\\trips\\t1.json")) << "the roaming data serves the other computers";
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{
                                "setup 1.0.0, args [\"/uninstall\" \"/S\" \"/purge\"]",
                                "not installed on this computer: neither Rolva.exe nor uninstall.exe in " + dir +
                                    "; only the links and the entry are removed",
                                "uninstall without an install folder, with data: false", "uninstalled"}));
  RemoveDirectoryW(win::Utf16(dir));
}

// A registration whose folder is gone still removes links and keys.
TEST_F(Uninstall, RegisteredFolderMissing) {
  const std::string dir = defaultInstallDir();
  install(dir);
  removeTree(dir);
  ASSERT_EQ(run(q(setupExe()) + " /uninstall /S"), 0);
  expectNoLinksNoKeys();
  EXPECT_FALSE(exists(dir));
}

// A registration that names a folder of the user's: only the product's own
// file names go; the user's files and the folder stay.
TEST_F(Uninstall, RegisteredFolderHoldsUserFiles) {
  const std::string dir = scratchDir("userdir");
  CreateDirectoryW(win::Utf16(dir + "\\Rolva").c_str(), nullptr);  // a folder named like the product
  CreateDirectoryW(win::Utf16(dir + "\\photos").c_str(), nullptr);
  writeText(dir + "\\photos\\cat.jpg", "jpg");
  writeText(dir + "\\Rolva\\notes.txt", "mine");
  writeText(dir + "\\notes.txt", "mine");
  writeText(dir + "\\rolva.exe.old-7", "differs from the pattern in letter case only");
  seedInstallation(dir);
  addLeftovers(dir);
  ASSERT_EQ(run(registered("QuietUninstallString") + " /purge"), 0);
  EXPECT_TRUE(waitNoMovedUninstaller(selfDeleteWait));
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva", "notes.txt", "photos", "rolva.exe.old-7"}));
  EXPECT_TRUE(exists(dir + "\\photos\\cat.jpg"));
  EXPECT_TRUE(exists(dir + "\\Rolva\\notes.txt"));
  expectNoLinksNoKeys();
  removeTree(dir);
}

// A running copy that keeps Rolva.exe open: the run fails and names the
// file, and everything else stays, so that the uninstall can run again.
TEST_F(Uninstall, ProgramInUse) {
  const std::string dir = defaultInstallDir();
  install(dir);
  addLeftovers(dir);
  const std::string program = dir + "\\Rolva.exe";
  const FolderState before = folderState(dir);
  Child holder = startFakeApp("/hold=" + q(program));
  ASSERT_TRUE(holder);
  size_t mark = logMark();
  ASSERT_EQ(run(registered("QuietUninstallString")), 1);
  auto lines = logSince(mark);
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[1], "uninstall from " + dir + ", with data: false");
  const std::string prefix = "error: не удалось удалить " + program + ": ";
  EXPECT_EQ(lines[2].rfind(prefix, 0), 0u) << lines[2];
  EXPECT_GT(lines[2].size(), prefix.size()) << "the cause follows";
  EXPECT_TRUE(folderState(dir) == before) << testing::PrintToString(list(dir));
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const char* n : linkNames) EXPECT_TRUE(exists(folder + "\\" + n)) << folder << "\\" << n;
  EXPECT_TRUE(regKeyExists(uninstallKey));
  EXPECT_TRUE(regKeyExists(appPathsKey));

  // Once the program is free, the same command removes everything.
  holder = Child();
  ASSERT_EQ(run(registered("QuietUninstallString")), 0);
  expectNoLinksNoKeys();
  EXPECT_FALSE(exists(dir)) << testing::PrintToString(list(dir));
  EXPECT_TRUE(waitNoMovedUninstaller(selfDeleteWait));
}

// Folders whose names hold blanks, Cyrillic letters and the characters that
// cmd.exe treats specially: exactly the product's files and folder go. The
// decoys are what an expansion of those names would give.
TEST_F(Uninstall, SpecialFolderNames) {
  const std::string base = scratchDir("names");
  const std::string user = envVar("USERNAME");
  ASSERT_FALSE(user.empty());
  const std::vector<std::string> decoys = {user, "1", "C"};
  for (const auto& d : decoys) seedFiles(base + "\\" + d);
  const char* names[] = {"Rolva Test", "Жёлтый Rolva", "a & b", "c ^ d", "%PATH%", "50%off%", "%USERNAME%",
                         "!USERNAME!", "x%i", "(x) & ^y ^& %CD%"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    const std::string dir = base + "\\" + n;
    install(dir);
    writeText(dir + "\\Rolva.exe.old", "old");
    ASSERT_EQ(run(registered("QuietUninstallString")), 0);
    EXPECT_FALSE(exists(dir)) << testing::PrintToString(list(dir));
    expectNoLinksNoKeys();
  }
  EXPECT_TRUE(waitNoMovedUninstaller(selfDeleteWait));
  std::vector<std::string> want = decoys;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list(base), want);
  for (const auto& d : decoys) EXPECT_EQ(list(base + "\\" + d), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"})) << d;
  removeTree(base);
}

// Installed on another volume than the temp folder: the uninstaller cannot
// move itself into it; it moves beside its folder, the folder goes at once,
// and the interpreter deletes the file once the uninstaller has exited.
TEST_F(Uninstall, AnotherVolumeDeletedAfterExit) {
  const std::string shm = secondVolume();
  if (shm.empty()) GTEST_SKIP() << "no second volume here";

  const std::string base = shm + "\\rolva-e2e-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryW(win::Utf16(base).c_str(), nullptr);
  seedFiles(base + "\\" + envVar("USERNAME"));  // a decoy
  for (const char* n : {"Rolva", "a & b ^c (x) Жук!z"}) {
    SCOPED_TRACE(n);
    const std::string dir = base + "\\" + n;
    install(dir);
    ASSERT_EQ(run(registered("QuietUninstallString")), 0);
    expectNoLinksNoKeys();
    EXPECT_TRUE(waitGone(dir, selfDeleteWait)) << testing::PrintToString(list(dir));
  }
  EXPECT_TRUE(waitFor([&] { return list(base) == std::vector<std::string>{envVar("USERNAME")}; }, selfDeleteWait))
      << testing::PrintToString(list(base));
  removeTree(base);
}

// Install and temporary folders whose names cmd.exe would expand: the
// uninstaller and the install folder go, and the EMPTY folders that an
// expansion of those names would give stay (a decoy that holds files would
// survive an "rmdir" anyway). On the temp folder's volume and on another.
TEST_F(Uninstall, NoPathTextReachesTheInterpreter) {
  const std::string user = envVar("USERNAME");
  ASSERT_FALSE(user.empty());
  const std::string other = secondVolume();
  struct Case {
    std::string what, base, dir, temp;  // dir and temp under base; temp empty: the usual one
    std::vector<std::string> decoys;    // empty folders under base
  };
  const std::string here = scratchDir("expand");
  const std::string there = other.empty() ? "" : other + "\\rolva-expand-" + std::to_string(GetCurrentProcessId());
  std::vector<Case> cases = {
      {"install folder with %USERNAME%", here + "\\a", "%USERNAME%\\Rolva", "", {user + "\\Rolva"}},
      {"install folder with !USERNAME!", here + "\\b", "!USERNAME!\\Rolva", "", {user + "\\Rolva"}},
      {"install folder with ^ and &", here + "\\c", "x ^& y\\Rolva", "", {"x & y\\Rolva"}},
      {"temp folder with !USERNAME!", here + "\\d", "Rolva", "!USERNAME!", {user}},
      {"temp folder with %USERNAME%", here + "\\e", "Rolva", "%USERNAME%", {user}},
  };
  if (!other.empty()) {
    cases.push_back({"another volume, %USERNAME%", there + "\\a", "%USERNAME%\\Rolva", "", {user + "\\Rolva"}});
    cases.push_back({"another volume, !USERNAME!", there + "\\b", "!USERNAME!\\Rolva", "", {user + "\\Rolva"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& d : c.decoys) ASSERT_TRUE(SHCreateDirectoryExW(nullptr, win::Utf16(c.base + "\\" + d), nullptr) == 0);
    const std::string dir = c.base + "\\" + c.dir;
    const std::string parent = dir.substr(0, dir.rfind('\\'));
    std::optional<ScopedEnv> tmp, temp;
    std::string tempDir;
    if (!c.temp.empty()) {
      tempDir = c.base + "\\" + c.temp;
      CreateDirectoryW(win::Utf16(tempDir), nullptr);
      tmp.emplace("TMP", tempDir);
      temp.emplace("TEMP", tempDir);
    }
    install(dir);
    ASSERT_EQ(run(registered("QuietUninstallString")), 0);
    expectNoLinksNoKeys();
    EXPECT_TRUE(waitNoInterpreter(selfDeleteWait));
    EXPECT_TRUE(waitGone(dir, selfDeleteWait)) << testing::PrintToString(list(dir));
    for (const std::string& d : c.decoys) EXPECT_TRUE(exists(c.base + "\\" + d)) << "decoy removed: " << d;
    EXPECT_TRUE(waitNoMovedUninstaller(selfDeleteWait)) << "left in the temporary folder";
    for (const std::string& n : list(parent)) EXPECT_NE(n.rfind("rolva-uninstall-", 0), 0u) << "left: " << n;
  }
  removeTree(here);
  if (!there.empty()) removeTree(there);
}

// Installed into a folder of the system or the user's own (the default
// install root, the data folders, the profile): the product's files go, the
// folder itself stays, even when nothing else is left in it.
TEST_F(Uninstall, ShellFolderAsInstallFolderStays) {
  const std::string local = knownFolder(FOLDERID_LocalAppData);
  const std::string folders[] = {local + "\\Programs", local, knownFolder(FOLDERID_RoamingAppData),
                                 knownFolder(FOLDERID_Profile)};
  for (const std::string& dir : folders) {
    SCOPED_TRACE(dir);
    ASSERT_FALSE(dir.empty());
    const bool made = !exists(dir);
    CreateDirectoryW(win::Utf16(dir).c_str(), nullptr);
    install(dir);
    ASSERT_EQ(run(q(dir + "\\uninstall.exe") + " /uninstall /S"), 0);
    EXPECT_TRUE(waitNoMovedUninstaller(selfDeleteWait));
    EXPECT_TRUE(waitGone(dir + "\\uninstall.exe", selfDeleteWait));
    EXPECT_FALSE(exists(dir + "\\Rolva.exe"));
    EXPECT_TRUE(exists(dir)) << "a shell folder was removed";
    if (made) RemoveDirectoryW(win::Utf16(dir).c_str());
  }
}
