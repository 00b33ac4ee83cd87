// Links and the program they start, on the fault-injection build's report
// of every call that changes the machine (tests/faults/fault_hooks.h): in
// which order a first install makes them, and what a failing install leaves
// at a link's name that was a second name of a user's file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

std::string faultsExe() { return testExe("Rolva-Setup-faults.exe"); }

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One line of the report: "<n> <call> <what>[ <action>]".
struct Call {
  std::string call, what;
};

std::vector<Call> report(const std::string& path) {
  std::vector<Call> out;
  for (const std::string& line : fileLines(path)) {
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (a == std::string::npos) continue;
    out.push_back({line.substr(a + 1, b - a - 1), b == std::string::npos ? "" : line.substr(b + 1)});
  }
  return out;
}

// Runs the fault-injection setup silently into dir, every call counted;
// `fault` as ROLVA_FAULT (empty: none). Returns the exit code.
int runCounted(const std::string& dir, const std::string& reportPath, const std::string& fault = "") {
  DeleteFileW(win::Utf16(reportPath));
  ScopedEnv order("ROLVA_FAULT", fault), where("ROLVA_FAULT_REPORT", reportPath);
  return run(q(faultsExe()) + " /S /D=" + dir);
}

// The file behind a path (links followed): volume and index.
std::pair<DWORD, uint64_t> fileId(const std::string& path) {
  HANDLE h = CreateFileW(win::Utf16("\\\\?\\" + path), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) return {0, 0};
  return {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

class LinkOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProduct();
    scratch = scratchDir("link-order");
    reportPath = scratch + "\\report.txt";
  }
  void TearDown() override {
    resetProduct();
    removeTree(scratch);
  }
  ComInit com;
  std::string scratch, reportPath;
};

}  // namespace

// Wherever no program stands, it is put in place before the first link is
// made: the shell resolves a link's target as the link is made. A first
// install, and a repair after the user deleted the program.
TEST_F(LinkOrder, ProgramStandsBeforeTheFirstLink) {
  const std::string dir = scratch + "\\Rolva";
  for (const char* what : {"first install", "the program deleted by the user"}) {
    SCOPED_TRACE(what);
    if (exists(dir)) ASSERT_TRUE(DeleteFileW(win::Utf16(dir + "\\Rolva.exe")));
    ASSERT_EQ(runCounted(dir, reportPath), 0);
    int placed = -1, firstLink = -1, i = 0;
    for (const Call& c : report(reportPath)) {
      const bool programIn = (c.call == "MoveFileExW" || c.call == "SetFileInformationByHandle") &&
                             endsWith(c.what, "\\Rolva.exe.new");
      if (programIn && placed < 0) placed = i;
      const bool linkFile = c.call == "CreateFileW" && c.what.find(".lnk.") != std::string::npos &&
                            endsWith(c.what, ".tmp");
      if (linkFile && firstLink < 0) firstLink = i;
      ++i;
    }
    ASSERT_GE(placed, 0) << "the program was renamed into place";
    ASSERT_GE(firstLink, 0) << "a link file was made";
    EXPECT_LT(placed, firstLink) << "the program stood before the first link file was made";
    EXPECT_TRUE(exists(dir + "\\Rolva.exe"));
    EXPECT_TRUE(exists(programsDir() + "\\Rolva.lnk"));
  }
}

// A Start-menu link's name that was a second name of a user's file (a hard
// link) is that same second name again after an install that fails: never
// a copy of the file's bytes, and the file keeps them.
TEST_F(LinkOrder, FailedInstallLeavesASecondNameAsItWas) {
  const std::string dir = scratch + "\\Rolva", user = scratch + "\\user's file.txt";
  const std::string link = programsDir() + "\\Rolva.lnk";
  const auto plant = [&] {
    resetProduct();
    writeText(user, "the user's own bytes");
    return CreateHardLinkW(win::Utf16(link), win::Utf16(user), nullptr) != 0;
  };
  // A whole run from that state tells which call writes the registration.
  ASSERT_TRUE(plant());
  ASSERT_EQ(runCounted(dir, reportPath), 0);
  int registration = 0, n = 0;
  for (const Call& c : report(reportPath)) {
    ++n;
    if (!registration && c.call.rfind("Reg", 0) == 0) registration = n;
  }
  ASSERT_GT(registration, 0);
  EXPECT_EQ(literalText(user), "the user's own bytes") << "the file behind the name keeps its bytes";

  removeTree(dir);
  ASSERT_TRUE(plant());
  const auto before = fileId(user);
  ASSERT_EQ(runCounted(dir, reportPath, "fail:" + std::to_string(registration) + ":5"), 1);
  EXPECT_EQ(fileId(link), before) << "the link's name leads to the user's file again";
  EXPECT_EQ(literalText(link), "the user's own bytes");
  EXPECT_EQ(literalText(user), "the user's own bytes");
  std::vector<std::string> ours;
  for (const std::string& name : list(programsDir()))
    if (name.rfind("Rolva", 0) == 0) ours.push_back(name);
  EXPECT_EQ(ours, std::vector<std::string>{"Rolva.lnk"}) << "nothing of the run left beside it";
  DeleteFileW(win::Utf16(link));
}

// Read-only old links, in the Start menu and on the desktop, are replaced
// by an update and read back through the shell; nothing is left beside
// them. (Wine's rename passes over a read-only file as Windows' ordinary
// rename does not; the Windows answers are scripted in
// FileCalls.LinkReplacedByOneRename.)
TEST_F(LinkOrder, ReadOnlyOldLinksReplaced) {
  const std::string dir = scratch + "\\Rolva";
  ASSERT_EQ(run(q(setupExe()) + " /S /D=" + dir), 0);
  const char* const names[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const char* name : names) {
      const std::string path = folder + "\\" + name;
      writeText(path, "an old link");
      ASSERT_TRUE(SetFileAttributesW(win::Utf16(path), FILE_ATTRIBUTE_READONLY)) << path;
    }
  ASSERT_EQ(run(q(setupExe()) + " /S /D=" + dir), 0);
  for (const std::string& folder : {programsDir(), desktopDir()}) {
    std::vector<std::string> ours;
    for (const std::string& name : list(folder))
      if (name.rfind("Rolva", 0) == 0) ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"Rolva — Админка.lnk", "Rolva.lnk"})) << folder;
    for (const char* name : names) {
      auto link = readLink(folder + "\\" + name);
      ASSERT_TRUE(link) << folder << "\\" << name;
      EXPECT_EQ(link->target, dir + "\\Rolva.exe");
      EXPECT_EQ(link->workingDir, dir);
    }
  }
}
