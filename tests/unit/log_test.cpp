#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "log.h"
#include "testutil.h"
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
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "earlier run");
  for (size_t i : {1, 2, 3, 5}) EXPECT_TRUE(std::regex_search(lines[i], linePrefix)) << lines[i];
  EXPECT_EQ(testutil::message(lines[1]), "installed");
  EXPECT_EQ(testutil::message(lines[2]), "ends with a line feed");
  EXPECT_EQ(testutil::message(lines[3]), "error: первая строка");
  EXPECT_EQ(lines[4], "вторая");
  EXPECT_EQ(testutil::message(lines[5]), "setup 1.0.0, args [\"/S\" \"C:\\\\x\" \"a\\\"b\" \"Привет\"]");
  EXPECT_EQ(text.back(), '\n');
}

TEST(Log, MissingTempFolder) {
  ScopedTemp temp("logmissing");
  const std::string missing = temp.dir() + "\\no-such-folder";
  ScopedEnv tmp("TMP", missing), tmp2("TEMP", missing);
  EXPECT_EQ(setup::logPath(), missing + "\\rolva-setup.log");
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
