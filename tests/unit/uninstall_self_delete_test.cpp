// Removing the uninstaller and its folder after exit: the interpreter's
// command line, the record a later run follows, and what it really deletes
// under cmd.exe.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <optional>

#include "fs.h"
#include "leftovers.h"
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

// Files that the moved-out uninstaller (and its record) leave in the temp
// folder.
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

// Entries named like a moved-out uninstaller in dir.
std::vector<std::string> movedOutIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& n : testutil::list(dir))
    if (n.rfind("rolva-uninstall-", 0) == 0) out.push_back(n);
  return out;
}

// The interpreters go on as after this process's exit.
bool releaseAndWait() {
  setup::releaseSelfDeletions();
  return testutil::waitNoInterpreter(15000);
}

}  // namespace

TEST(SelfDelete, CommandLine) {
  const std::string cmd = "C:\\windows\\System32\\cmd.exe", ping = "C:\\windows\\System32\\PING.EXE";
  const std::string name = setup::movedOutName(12, 345);
  EXPECT_EQ(name, "rolva-uninstall-12-345.tmp");
  // Extensions on, whatever the user's EnableExtensions says: without them
  // "for /l" does not loop. Nothing but our own name of the file.
  EXPECT_EQ(setup::deletionCommand(cmd, ping, name, 30),
            "\"C:\\windows\\System32\\cmd.exe\" /d /e:on /c set /p w= & for /l %i in (1,1,30) do (del /f /q "
            "rolva-uninstall-12-345.tmp 2>nul & if exist rolva-uninstall-12-345.tmp (\"C:\\windows\\System32\\PING.EXE\" "
            "-n 2 127.0.0.1 >nul) else exit)");
  // A program path that cmd.exe could read as syntax, or a name not ours:
  // no command at all.
  for (const char* odd : {"C:\\%WINDIR%\\cmd.exe", "C:\\a!b\\cmd.exe", "C:\\a&b\\cmd.exe", "C:\\a^b\\cmd.exe",
                          "C:\\a\"b\\cmd.exe", "C:\\(x)\\cmd.exe", ""}) {
    EXPECT_EQ(setup::deletionCommand(odd, ping, name, 30), "") << odd;
    EXPECT_EQ(setup::deletionCommand(cmd, odd, name, 30), "") << odd;
  }
  for (const char* notOurs : {"uninstall.exe", "rolva-uninstall-1-2.txt", "rolva-uninstall-%i-2.tmp", "a & b.tmp"})
    EXPECT_EQ(setup::deletionCommand(cmd, ping, notOurs, 30), "") << notOurs;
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

TEST(SelfDelete, Names) {
  unsigned long pid = 0;
  uint64_t tick = 0;
  EXPECT_TRUE(setup::isMovedOutName("rolva-uninstall-4294967295-18446744073709551615.tmp", pid, &tick));
  EXPECT_EQ(pid, 4294967295ul);
  EXPECT_EQ(tick, 18446744073709551615ull);
  EXPECT_TRUE(setup::isRecordName(setup::recordName(7, 8), pid, &tick));
  EXPECT_EQ(pid, 7ul);
  EXPECT_EQ(tick, 8ull);
  for (const char* n : {"rolva-uninstall-4294967296-1.tmp", "rolva-uninstall--1.tmp", "rolva-uninstall-1-.tmp",
                        "rolva-uninstall-1-2.tmp.txt", "rolva-uninstall-1-2-3.tmp", "Rolva-uninstall-1-2.tmp",
                        "rolva-uninstall-1-2.txt"})
    EXPECT_FALSE(setup::isMovedOutName(n, pid)) << n;
  EXPECT_FALSE(setup::isRecordName("rolva-uninstall-1-2.tmp", pid));
}

// The folder goes at once and the file once this process's pipes close,
// whatever characters the path holds; the EMPTY folders whose names an
// expansion of those characters would give are not touched. Nothing runs
// the passes before.
TEST(SelfDelete, MovedOutWhateverTheName) {
  CwdScope cwd;
  const std::string base = testutil::scratchDir("selfdel");
  const std::string user = setup::getEnv("USERNAME");
  ASSERT_FALSE(user.empty());
  // Decoys: what cmd.exe would make of the names below if it expanded them.
  const std::vector<std::string> decoys = {user, "1", "C", "a & b"};
  for (const auto& d : decoys) ASSERT_FALSE(setup::mkdirAll(base + "\\" + d));
  const std::vector<std::string> names = {"Rolva Test", "Жёлтый «Rolva»", "a ^& b", "c ^ d (x)", "%PATH%",
                                          "50%off%", "%USERNAME%", "!USERNAME!", "x%i", "%~dpi", "%CD%"};
  for (const auto& n : names) {
    const std::string dir = base + "\\" + n;
    plantUninstaller(dir);
    setup::deleteAfterExit(dir + "\\uninstall.exe", "\"" + dir + "\"");
    EXPECT_FALSE(exists(dir)) << n;
  }
  Sleep(1500);
  EXPECT_EQ(movedOutLeftovers().size(), names.size()) << "deleted before the end of the run";
  EXPECT_TRUE(releaseAndWait());
  EXPECT_TRUE(waitNoLeftovers(15000));
  for (const auto& d : decoys) EXPECT_TRUE(exists(base + "\\" + d)) << d;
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
  EXPECT_TRUE(releaseAndWait());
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
  ASSERT_EQ(moved.size(), 2u) << "the file and its record";
  unsigned long pid = 0;
  EXPECT_TRUE(setup::isMovedOutName(moved[0], pid));
  EXPECT_TRUE(setup::isRecordName(moved[1], pid));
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

// The interpreter deletes only the name this run gave the file: an
// uninstaller that a later run writes under the usual name at once, while
// the interpreter still waits, stays, and so does its folder.
TEST(SelfDelete, SparesALaterUninstaller) {
  CwdScope cwd;
  const std::string base = testutil::scratchDir("selfdel-later");
  for (bool withTemp : {true, false}) {
    SCOPED_TRACE(withTemp ? "moved into the temporary folder" : "moved beside its folder");
    std::optional<testutil::ScopedEnv> tmp, tmpAlt;
    if (!withTemp) tmp.emplace("TMP", "C:\\no such folder\\temp"), tmpAlt.emplace("TEMP", "C:\\no such folder\\temp");
    const std::string dir = base + "\\Rolva";
    plantUninstaller(dir);
    setup::deleteAfterExit(dir + "\\uninstall.exe", dir);
    plantUninstaller(dir);  // a later run's
    EXPECT_TRUE(releaseAndWait());
    EXPECT_EQ(testutil::list(dir), std::vector<std::string>{"uninstall.exe"});
    EXPECT_EQ(movedOutIn(base), std::vector<std::string>{});
    testutil::removeTree(dir);
  }
  EXPECT_TRUE(waitNoLeftovers(15000));
  testutil::removeTree(base);
}

// On another volume than the temp folder the file moves beside its folder
// (the same volume), under its name of this run: the folder goes at once,
// the file after the end of the run, and the empty decoy folders that an
// expansion of the names would give stay.
TEST(SelfDelete, AnotherVolume) {
  CwdScope cwd;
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
  ASSERT_FALSE(setup::mkdirAll(base + "\\" + user));  // a decoy, empty
  const std::vector<std::string> names = {"Rolva Test", "Жёлтый «Rolva»", "a & b", "c ^ d (x)", "e!f", "%USERNAME%",
                                          "!USERNAME!"};
  for (const auto& n : names) plantUninstaller(base + "\\" + n);
  for (const auto& n : names) {
    setup::deleteAfterExit(base + "\\" + n + "\\uninstall.exe", base + "\\" + n);
    EXPECT_FALSE(exists(base + "\\" + n)) << n;
  }
  EXPECT_EQ(movedOutIn(base).size(), names.size());
  EXPECT_EQ(movedOutLeftovers(), std::vector<std::string>{}) << "the records go once the interpreters run";
  EXPECT_TRUE(releaseAndWait());
  EXPECT_EQ(testutil::list(base), std::vector<std::string>{user});
  testutil::removeTree(base);
}

// A temporary folder that does not exist, or is not fully qualified: no
// record can be written, so the interpreter starts at once (blocked until
// the run ends) and works beside the folder.
TEST(SelfDelete, WithoutAUsableTempFolder) {
  CwdScope cwd;
  const std::string base = testutil::scratchDir("selfdel-notemp");
  for (const char* temp : {"C:\\no such folder\\temp", "relative\\temp"}) {
    SCOPED_TRACE(temp);
    testutil::ScopedEnv tmp("TMP", temp), tmpAlt("TEMP", temp);
    EXPECT_EQ(setup::usableTempDir(), "");
    const std::string dir = base + "\\Rolva";
    plantUninstaller(dir);
    setup::SelfDeletion pending = setup::prepareSelfDeletion(dir + "\\uninstall.exe", dir);
    EXPECT_TRUE(pending.startNow);
    EXPECT_EQ(pending.record, "");
    EXPECT_EQ(pending.workDir, base);
    EXPECT_FALSE(exists(dir));
    EXPECT_TRUE(setup::startSelfDeletion(pending));
    EXPECT_TRUE(releaseAndWait());
    EXPECT_EQ(testutil::list(base), std::vector<std::string>{});
  }
  testutil::removeTree(base);
}

// What a run that ended before its interpreter started leaves, the next
// run's sweep removes by the record: the moved-out file beside or in the
// install folder (only the file of the recorded identity), then the folder
// while it is the recorded one and empty, then the record. A user's file
// or folder in their place stays.
TEST(SelfDelete, SweepFollowsTheRecordsOfEndedRuns) {
  testutil::ScopedTemp temp("selfdel-sweep");
  const std::string base = testutil::scratchDir("selfdel-sweep-base");
  const unsigned long deadPid = 4294967292ul;  // no process has this id
  struct Case {
    const char* what;
    bool fileInFolder;  // else beside it
    bool userFile;      // another file under the name
    bool userInFolder;  // a file of the user's in the folder
    bool fileGoes, folderGoes;
  };
  const Case cases[] = {
      {"beside the folder", false, false, false, true, true},
      {"in the folder", true, false, false, true, true},
      {"a user's file under the name", false, true, false, false, true},
      {"a file of the user's in the folder", false, false, true, true, false},
  };
  uint64_t tick = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++tick;
    const std::string dir = base + "\\%USERNAME% " + std::to_string(tick);
    plantUninstaller(dir);
    setup::SelfDeletionRecord r;
    r.folder = dir;
    r.folderId = setup::fileIdentity(dir);
    const std::string name = setup::movedOutName(deadPid, tick);
    const std::string file = (c.fileInFolder ? dir : base) + "\\" + name;
    ASSERT_FALSE(setup::moveFileNoReplace(dir + "\\uninstall.exe", file));
    ASSERT_FALSE(setup::identityOf(file, r.fileId));
    if (c.userFile) {  // (the moved file kept aside, so that its id is not given again)
      ASSERT_FALSE(setup::moveFileNoReplace(file, file + ".aside"));
      testutil::writeText(file, "the user's");
    }
    if (c.userInFolder) testutil::writeText(dir + "\\notes.txt", "mine");
    const std::string record = temp.dir() + "\\" + setup::recordName(deadPid, tick);
    ASSERT_FALSE(setup::writeSelfDeletionRecord(record, r));
    setup::SelfDeletionRecord back;
    ASSERT_TRUE(setup::readSelfDeletionRecord(record, back));
    EXPECT_EQ(back.folder, r.folder);
    EXPECT_TRUE(back.folderId == r.folderId && back.fileId == r.fileId);

    setup::sweepSelfDeletions();
    EXPECT_EQ(exists(file), !c.fileGoes);
    EXPECT_EQ(exists(dir), !c.folderGoes);
    EXPECT_FALSE(exists(record));
    testutil::removeTree(dir);
    DeleteFileW(win::Utf16(file));
    DeleteFileW(win::Utf16(file + ".aside"));
  }
  // A record of a run that still runs stays.
  const std::string liveOwn = temp.dir() + "\\" + setup::recordName(GetCurrentProcessId(), 1);
  testutil::writeText(liveOwn, "rolva self-deletion 1\n");
  setup::sweepSelfDeletions();
  EXPECT_TRUE(exists(liveOwn));
  testutil::removeTree(base);
}

// The program an uninstall set aside proves its folder ours until the
// uninstaller has left: it goes once the uninstaller has moved out, and
// then the folder; where the uninstaller cannot get out, both stay for its
// next run.
TEST(SelfDelete, SetAsideProgramGoesOnlyAfterTheUninstaller) {
  CwdScope cwd;
  const std::string base = testutil::scratchDir("aside");
  for (bool movesOut : {true, false}) {
    SCOPED_TRACE(movesOut ? "the uninstaller moves out" : "the uninstaller cannot move");
    const std::string dir = base + "\\Rolva";
    const std::string aside = dir + "\\Rolva.exe.old-1766000000000000001";
    plantUninstaller(dir);
    testutil::writeText(aside, "the program, set aside");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (!movesOut)  // held without delete sharing: it cannot be renamed
      held = CreateFileW(win::Utf16(dir + "\\uninstall.exe"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
    setup::SelfDeletion pending = setup::prepareSelfDeletion(dir + "\\uninstall.exe", dir, aside);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (movesOut) {
      EXPECT_FALSE(exists(aside));
      EXPECT_FALSE(exists(dir)) << testing::PrintToString(testutil::list(dir));
      EXPECT_TRUE(setup::startSelfDeletion(pending));
      EXPECT_TRUE(releaseAndWait());
      EXPECT_TRUE(waitNoLeftovers(15000));
    } else {
      EXPECT_EQ(pending.program, "");
      EXPECT_EQ(testutil::list(dir), (std::vector<std::string>{"Rolva.exe.old-1766000000000000001", "uninstall.exe"}));
    }
    testutil::removeTree(dir);
  }
  testutil::removeTree(base);
}
