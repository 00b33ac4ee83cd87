#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>

#include "fs.h"
#include "log.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

using testutil::fileLines;
using testutil::readBytes;
using testutil::ScopedEnv;
using testutil::ScopedTemp;

namespace {

const std::regex linePrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

std::string bytesText(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(Log, PathFollowsTemp) {
  ScopedTemp temp("logpath");
  EXPECT_EQ(setup::logPath(), temp.log());
  // Doubled and trailing separators in TMP are cleaned away.
  ScopedEnv tmp("TMP", temp.dir() + "\\\\.\\");
  EXPECT_EQ(setup::logPath(), temp.log());
}

TEST(Log, TimestampIsLocalToTheSecond) {
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  std::string ts = setup::logTimestamp();
  GetLocalTime(&after);
  ASSERT_TRUE(std::regex_match(ts + " ", linePrefix)) << ts;
  char lo[32], hi[32];
  snprintf(lo, sizeof lo, "%04u/%02u/%02u %02u:%02u:%02u", before.wYear, before.wMonth, before.wDay, before.wHour,
           before.wMinute, before.wSecond);
  snprintf(hi, sizeof hi, "%04u/%02u/%02u %02u:%02u:%02u", after.wYear, after.wMonth, after.wDay, after.wHour,
           after.wMinute, after.wSecond);
  EXPECT_GE(ts, std::string(lo));
  EXPECT_LE(ts, std::string(hi));
}

TEST(Log, LinesAppendUnbuffered) {
  ScopedTemp temp("loglines");
  testutil::writeText(temp.log(), "earlier run\n");
  void* f = setup::openLog();
  ASSERT_NE(f, nullptr);
  setup::logLine("installed");
  // In the file as soon as the call returns.
  EXPECT_EQ(fileLines(temp.log()).size(), 2u);
  setup::logLine("ends with a line feed\n");
  setup::logf("error: %v", win::Error::New("первая строка\nвторая"));
  setup::logf("setup %s, args %q", "1.0.0", std::vector<std::string>{"/S", "C:\\x", "a\"b", "Привет"});
  setup::closeLog(f);
  setup::logLine("after close: dropped");

  std::string text = bytesText(readBytes(temp.log()));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
  auto lines = fileLines(temp.log());
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], "earlier run");
  for (size_t i : {1, 2, 3, 4}) EXPECT_TRUE(std::regex_search(lines[i], linePrefix)) << lines[i];
  EXPECT_EQ(testutil::message(lines[1]), "installed");
  // A line break in a message is shown, never written: one call, one line.
  EXPECT_EQ(testutil::message(lines[2]), "ends with a line feed\\n");
  EXPECT_EQ(testutil::message(lines[3]), "error: первая строка\\nвторая");
  EXPECT_EQ(testutil::message(lines[4]), "setup 1.0.0, args [\"/S\" \"C:\\\\x\" \"a\\\"b\" \"Привет\"]");
  EXPECT_EQ(text.back(), '\n');
}

TEST(Log, MissingTempFolder) {
  ScopedTemp temp("logmissing");
  const std::string missing = temp.dir() + "\\no-such-folder";
  ScopedEnv tmp("TMP", missing), tmp2("TEMP", missing);
  EXPECT_EQ(setup::logPath(), "") << "no temp folder, no log";
  EXPECT_EQ(setup::openLog(), nullptr);
  setup::logLine("dropped");
  EXPECT_FALSE(testutil::exists(missing));
  EXPECT_TRUE(testutil::list(temp.dir()).empty());
}

TEST(Log, FileHeldWithoutWriteSharing) {
  ScopedTemp temp("loglocked");
  testutil::writeText(temp.log(), "kept\n");
  HANDLE held = CreateFileW(win::Utf16(temp.log()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(setup::openLog(), nullptr);
  setup::logLine("dropped");
  CloseHandle(held);
  EXPECT_EQ(bytesText(readBytes(temp.log())), "kept\n");
  EXPECT_EQ(testutil::list(temp.dir()), std::vector<std::string>{"rolva-setup.log"});
}

// Another setup's writer, as a handle of its own that holds the turn for a
// while: the line waits for it, and a turn never given back delays the log
// by a bounded time only.
TEST(Log, WritersTakeTurns) {
  ScopedTemp temp("logturns");
  void* f = setup::openLog();
  ASSERT_NE(f, nullptr);
  HANDLE other = CreateFileW(win::Utf16(temp.log()), FILE_APPEND_DATA | FILE_READ_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED turn{};
  turn.Offset = static_cast<DWORD>(setup::logTurnOffset);
  turn.OffsetHigh = static_cast<DWORD>(setup::logTurnOffset >> 32);
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn));
  std::atomic<bool> given{false};
  testutil::Thread writer([&] {
    Sleep(300);
    const std::string line = "the other setup's line\n";
    DWORD n = 0;
    WriteFile(other, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    given = true;
    UnlockFileEx(other, 0, 1, 0, &turn);
  });
  setup::logLine("after the other setup's line");
  EXPECT_TRUE(given) << "written while another writer had its turn";
  writer.join();

  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn));
  setup::logLine("written all the same");
  UnlockFileEx(other, 0, 1, 0, &turn);
  CloseHandle(other);
  setup::closeLog(f);

  auto lines = fileLines(temp.log());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "the other setup's line");
  EXPECT_EQ(testutil::message(lines[1]), "after the other setup's line");
  EXPECT_EQ(testutil::message(lines[2]), "written all the same");
}

// What stands at the log's name and is not the log's own file: the log is
// skipped, and nothing reaches the file or folder behind it. (A link to a
// file cannot be built under Wine, which shows one as a plain file; a
// second name stands for it.)
TEST(Log, NeverWrittenThroughWhatStandsAtItsName) {
  const std::string outside = testutil::scratchDir("logthrough-outside");
  const std::string victim = outside + "\\victim.txt", folder = outside + "\\folder";
  testutil::writeText(victim, "the user's file\n");
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(folder), nullptr));
  const struct {
    const char* what;
    std::function<bool(const std::string& at)> plant;
  } rows[] = {
      {"second name of a file elsewhere",
       [&](const std::string& at) { return CreateHardLinkW(win::Utf16(at), win::Utf16(victim), nullptr) != 0; }},
      {"link to a folder elsewhere", [&](const std::string& at) { return testutil::makeLink(at, folder); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedTemp temp("logthrough");
    ASSERT_TRUE(row.plant(temp.log()));
    void* f = setup::openLog();
    EXPECT_EQ(f, nullptr);
    setup::logLine("must not reach the file behind");
    setup::closeLog(f);
    EXPECT_EQ(bytesText(readBytes(victim)), "the user's file\n");
    EXPECT_TRUE(testutil::list(folder).empty());
    EXPECT_EQ(testutil::list(temp.dir()), std::vector<std::string>{"rolva-setup.log"}) << "left as it was";
  }
  testutil::removeTree(outside);
}

// Every message is escaped on its way into the line: whatever a value
// holds, one call writes exactly one line.
TEST(Log, ControlCharactersAreShownNotWritten) {
  ScopedTemp temp("logescape");
  const struct {
    std::string message, shown;
  } rows[] = {
      {"folder C:\\Rolva\r\n2025/01/31 14:05:09 installed", "folder C:\\Rolva\\r\\n2025/01/31 14:05:09 installed"},
      {"bell\x01, tab\t, escape\x1b, delete\x7f", "bell\\x01, tab\\x09, escape\\x1b, delete\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"next line\xC2\x85here", "next line\\xc2\\x85here"},  // U+0085, a C1 control
      {"Привет — «Rolva» \\n as typed", "Привет — «Rolva» \\n as typed"},
  };
  void* f = setup::openLog();
  ASSERT_NE(f, nullptr);
  for (const auto& row : rows) setup::logLine(row.message);
  setup::logf("installing to %s", "C:\\x\n2025/01/31 14:05:09 setup 9.9.9");
  setup::closeLog(f);
  auto lines = fileLines(temp.log());
  ASSERT_EQ(lines.size(), std::size(rows) + 1) << bytesText(readBytes(temp.log()));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_TRUE(std::regex_search(lines[i], linePrefix)) << lines[i];
    EXPECT_EQ(testutil::message(lines[i]), rows[i].shown);
    EXPECT_EQ(setup::logEscape(rows[i].message), rows[i].shown);
  }
  EXPECT_EQ(testutil::message(lines.back()), "installing to C:\\x\\n2025/01/31 14:05:09 setup 9.9.9");
}

namespace {

// LockFileEx behind the procedure table: fails with `errors` in turn, then
// succeeds; counts its calls.
struct FakeLock {
  static inline std::vector<DWORD> errors;
  static inline int calls = 0;
  static BOOL WINAPI lock(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED) {
    const size_t i = calls++;
    if (i < errors.size()) {
      SetLastError(errors[i]);
      return FALSE;
    }
    return TRUE;
  }
  explicit FakeLock(std::vector<DWORD> e) {
    errors = std::move(e);
    calls = 0;
    win::Preset(win::procs::LockFileEx, reinterpret_cast<void*>(&lock));
  }
  ~FakeLock() { win::Preset(win::procs::LockFileEx, nullptr); }
};

}  // namespace

// Only a conflict with another writer is waited for; a lock call that
// fails for another reason is not tried again, and the line is written.
TEST(Log, OnlyALockConflictIsWaitedFor) {
  ScopedTemp temp("logfaillock");
  const struct {
    const char* what;
    std::vector<DWORD> errors;
    int calls;
  } rows[] = {
      {"not supported by the file system", {ERROR_NOT_SUPPORTED}, 1},
      {"invalid function", {ERROR_INVALID_FUNCTION}, 1},
      {"access denied", {ERROR_ACCESS_DENIED}, 1},
      {"a conflict, then the turn", {ERROR_LOCK_VIOLATION, ERROR_LOCK_VIOLATION}, 3},
      {"a conflict, then another failure", {ERROR_LOCK_VIOLATION, ERROR_NOT_SUPPORTED}, 2},
      {"a conflict never given up", std::vector<DWORD>(1000, ERROR_LOCK_VIOLATION), 100},
  };
  void* f = setup::openLog();
  ASSERT_NE(f, nullptr);
  for (const auto& row : rows) {
    FakeLock fake(row.errors);
    setup::logLine(row.what);
    EXPECT_EQ(FakeLock::calls, row.calls) << row.what;
  }
  setup::closeLog(f);
  auto lines = fileLines(temp.log());
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(testutil::message(lines[i]), rows[i].what);
}

// The temporary folder is one only when Windows names a fully qualified
// path of a folder that exists; otherwise there is none (and no log).
TEST(TempFolder, OnlyAnExistingFullyQualifiedFolder) {
  const std::string base = testutil::scratchDir("tempdir");
  const std::string real = base + "\\real", file = base + "\\file.txt", missing = base + "\\missing";
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(real), nullptr));
  testutil::writeText(file, "a file");
  // The current folder holds "profile", so that a relative profile folder
  // names a folder that exists.
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(base + "\\profile"), nullptr));
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_TRUE(SetCurrentDirectoryW(win::Utf16(base)));
  const struct {
    const char* what;
    std::string tmp, temp, profile, want;
  } rows[] = {
      {"TMP names a folder", real, missing, "", real},
      {"TMP names a missing folder", missing, real, real, ""},
      {"TEMP names a missing folder", "", missing, real, ""},
      {"TMP names a file", file, real, real, ""},
      {"TMP is relative", "real", real, real, ""},
      {"profile folder", "", "", real, real},
      {"relative profile folder", "", "", "profile", ""},
  };
  for (const auto& row : rows) {
    ScopedEnv tmp("TMP", row.tmp), temp("TEMP", row.temp), profile("USERPROFILE", row.profile);
    EXPECT_EQ(setup::tempDir(), row.want) << row.what;
    EXPECT_EQ(setup::logPath(), row.want.empty() ? "" : row.want + "\\rolva-setup.log") << row.what;
  }
  SetCurrentDirectoryW(cwd);
  testutil::removeTree(base);
}
