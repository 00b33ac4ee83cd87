#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fs.h"
#include "replace_file.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

using namespace testutil;
using setup::replaceFile;
using setup::sideName;

namespace {

std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::string& path) {
  auto b = readBytes(path);
  return {b.begin(), b.end()};
}

// A handle of this process on a file, without write or delete sharing.
struct Held {
  HANDLE h;
  explicit Held(const std::string& path)
      : h(CreateFileW(win::Utf16(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Held() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

class FileReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratchDir("replace");
    p = dir + "\\Rolva.exe";
  }
  void TearDown() override { removeTree(dir); }
  std::string dir, p;
};

}  // namespace

TEST_F(FileReplacement, MissingTargetIsWrittenWithoutSideFile) {
  ASSERT_FALSE(replaceFile(p, bytes("new")));
  EXPECT_EQ(text(p), "new");
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});
}

TEST_F(FileReplacement, FileNotInUseIsReplacedAndNothingIsLeft) {
  writeText(p, "old contents");
  writeText(p + ".new", "a leftover of an earlier attempt, longer than the new data");
  uint64_t before = fileIdentity(p);
  ASSERT_FALSE(replaceFile(p, bytes("new")));
  EXPECT_EQ(text(p), "new");
  EXPECT_NE(fileIdentity(p), before) << "the old file must not be written in place";
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});
}

TEST_F(FileReplacement, RunningProgramIsMovedAsideThenToOld1) {
  // A running program image can be renamed but not deleted, on Windows and
  // under Wine alike.
  Child running = startFakeApp("", p);
  ASSERT_TRUE(running);
  ASSERT_FALSE(replaceFile(p, bytes("first")));
  EXPECT_EQ(text(p), "first");
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "Rolva.exe.old"}));

  // Rolva.exe.old is still in use: the next side name is .old-1, which is
  // deleted again since the replaced file is not in use.
  ASSERT_FALSE(replaceFile(p, bytes("second")));
  EXPECT_EQ(text(p), "second");
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "Rolva.exe.old"}));

  // With the current file running too, it stays behind as .old-1.
  running = Child();
  Child first = startFakeApp("", p + ".old");
  Child second = startFakeApp("", p);
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(replaceFile(p, bytes("third")));
  EXPECT_EQ(text(p), "third");
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "Rolva.exe.old", "Rolva.exe.old-1"}));
}

TEST_F(FileReplacement, FileHeldWithoutDeleteSharingStaysUntouched) {
  // Another program keeps the file open without delete sharing: it can be
  // neither moved nor deleted, so the replacement fails and changes nothing.
  writeText(p, "old");
  Child holder = startFakeApp("/hold=" + q(p));
  ASSERT_TRUE(holder);
  win::Error err = replaceFile(p, bytes("new"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), uint32_t(ERROR_SHARING_VIOLATION)) << err.text();
  EXPECT_EQ(text(p), "old");
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});
}

TEST_F(FileReplacement, NewFileHeldByAScanner) {
  // A scanner opens the fresh program without delete sharing while it is
  // written, and keeps it open for a while: the move into place waits for
  // it about seven seconds (a hold of four is outlasted). Held longer, the
  // move fails and the old program goes back under its name instead of
  // being deleted.
  const ScannerHold holds[] = {scannerHolds[0], scannerHolds[1], {4000, false}, scannerHolds[2]};
  for (const ScannerHold& c : holds) {
    SCOPED_TRACE(c.ms);
    writeText(p, "old");
    std::optional<HeldFor> scanner;
    win::Error err = replaceFile(p, [&](void* file) {
      scanner.emplace(p + ".new", c.ms);
      return setup::writeAll(file, reinterpret_cast<const unsigned char*>("new"), 3);
    });
    ASSERT_TRUE(scanner && scanner->held());
    scanner.reset();  // lets go now at the latest
    if (!c.outlastsRetries) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(text(p), "new");
      EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.code(), uint32_t(ERROR_SHARING_VIOLATION)) << err.text();
    EXPECT_EQ(text(p), "old");
    EXPECT_EQ(text(p + ".new"), "new");
    EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "Rolva.exe.new"}));
  }
}

// The name holds a whole program at every moment: the old file until the
// new one takes its place in one rename. A scanner that holds the new file
// keeps the setup waiting at that step; the watcher looks at the name once
// the side name has appeared, then lets go.
TEST_F(FileReplacement, NameHoldsTheOldFileUntilTheNewOneTakesIt) {
  writeText(p, "old");
  std::string atName = "(not looked at)";
  std::optional<Thread> watcher;
  ASSERT_FALSE(replaceFile(p, [&](void* file) {
    HANDLE held = CreateFileW(win::Utf16(p + ".new"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return win::Error::Last();
    watcher.emplace([&, held] {
      if (waitFor([&] { return exists(p + ".old"); }, 30000, 1))
        atName = exists(p) ? text(p) : "(nothing)";
      CloseHandle(held);
    });
    return setup::writeAll(file, reinterpret_cast<const unsigned char*>("new"), 3);
  }));
  watcher->join();
  EXPECT_EQ(atName, "old") << "what stood at the name while the new file waited";
  EXPECT_EQ(text(p), "new");
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});
}

namespace {

// CreateHardLinkW through the procedure table, refused as a file system
// without hard links refuses it (FAT: ERROR_INVALID_FUNCTION; some shares:
// ERROR_NOT_SUPPORTED).
DWORD hardLinkError = 0;
int hardLinkCalls = 0;
BOOL WINAPI noHardLinks(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES) {
  ++hardLinkCalls;
  SetLastError(hardLinkError);
  return FALSE;
}

}  // namespace

// Without hard links the old file is moved aside and the new one moved into
// place, with every guarantee of that way: nothing is left, and a new file
// that cannot take the name gives it back to the old one. (A running
// program's file goes that way on any file system: see
// RunningProgramIsMovedAsideThenToOld1.)
TEST_F(FileReplacement, WithoutHardLinksTheOldFileIsMovedAside) {
  enum class State { idle, newFileHeld };
  const struct {
    DWORD error;
    State state;
  } cases[] = {
      {ERROR_INVALID_FUNCTION, State::idle},
      {ERROR_NOT_SUPPORTED, State::idle},
      {ERROR_INVALID_FUNCTION, State::newFileHeld},
  };
  win::Preset(win::procs::CreateHardLinkW, reinterpret_cast<void*>(&noHardLinks));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " " + std::to_string(int(c.state)));
    hardLinkError = c.error;
    hardLinkCalls = 0;
    std::optional<HeldFor> scanner;
    writeText(p, "old");
    win::Error err = replaceFile(p, [&](void* file) {
      if (c.state == State::newFileHeld) scanner.emplace(p + ".new", scannerHolds[2].ms);
      return setup::writeAll(file, reinterpret_cast<const unsigned char*>("new"), 3);
    });
    EXPECT_EQ(hardLinkCalls, 1) << "the replacement asks for a hard link first";
    scanner.reset();
    switch (c.state) {
      case State::idle:
        EXPECT_FALSE(err) << err.text();
        EXPECT_EQ(text(p), "new");
        EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});
        break;
      case State::newFileHeld:
        EXPECT_TRUE(err);
        EXPECT_EQ(err.code(), uint32_t(ERROR_SHARING_VIOLATION)) << err.text();
        EXPECT_EQ(text(p), "old");
        EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "Rolva.exe.new"}));
        break;
    }
    removeTree(dir);
    CreateDirectoryW(win::Utf16(dir), nullptr);
  }
  win::Preset(win::procs::CreateHardLinkW, nullptr);
}

// The two halves: the new content is whole beside the old file before the
// moves; a replacement given up leaves the old file as it was.
TEST_F(FileReplacement, PreparedBesideTheOldFileThenCommitted) {
  writeText(p, "old");
  const uint64_t before = fileIdentity(p);
  ASSERT_FALSE(setup::prepareReplacement(p, [](void* file) {
    return setup::writeAll(file, reinterpret_cast<const unsigned char*>("new"), 3);
  }));
  EXPECT_EQ(text(p), "old");
  EXPECT_EQ(fileIdentity(p), before);
  EXPECT_EQ(text(p + ".new"), "new");
  ASSERT_FALSE(setup::commitReplacement(p));
  EXPECT_EQ(text(p), "new");
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});

  // Damage found while writing: the partial file goes, the old one stays.
  win::Error err = setup::prepareReplacement(p, [](void* file) {
    (void)setup::writeAll(file, reinterpret_cast<const unsigned char*>("da"), 2);
    return win::Error::New("damaged");
  });
  EXPECT_EQ(err.text(), "damaged");
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});

  // Given up after the preparation: only the new file goes.
  ASSERT_FALSE(setup::prepareReplacement(p, [](void* file) {
    return setup::writeAll(file, reinterpret_cast<const unsigned char*>("newer"), 5);
  }));
  setup::abandonReplacement(p);
  EXPECT_EQ(text(p), "new");
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.exe"});
}

TEST_F(FileReplacement, UnwritableNewFileLeavesTargetUntouched) {
  writeText(p, "old");
  CreateDirectoryW(win::Utf16(p + ".new"), nullptr);
  writeText(p + ".new\\x", "x");
  EXPECT_TRUE(replaceFile(p, bytes("new")));
  EXPECT_EQ(text(p), "old");
}

TEST_F(FileReplacement, SideNameCandidates) {
  // .old: an empty folder is removed and reused.
  CreateDirectoryW(win::Utf16(p + ".old"), nullptr);
  EXPECT_EQ(sideName(p), p + ".old");
  EXPECT_FALSE(exists(p + ".old"));

  // A read-only leftover is removed and reused.
  writeText(p + ".old", "x");
  SetFileAttributesW(win::Utf16(p + ".old"), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(sideName(p), p + ".old");
  EXPECT_FALSE(exists(p + ".old"));

  // A non-empty folder and a file in use are skipped.
  CreateDirectoryW(win::Utf16(p + ".old"), nullptr);
  writeText(p + ".old\\keep", "x");
  writeText(p + ".old-1", "x");
  Held held1(p + ".old-1");
  writeText(p + ".old-2", "x");
  EXPECT_EQ(sideName(p), p + ".old-2");
  EXPECT_FALSE(exists(p + ".old-2"));
  EXPECT_TRUE(exists(p + ".old\\keep"));
  EXPECT_TRUE(exists(p + ".old-1"));
}

TEST_F(FileReplacement, SideNameFallsBackToNanoseconds) {
  std::vector<std::unique_ptr<Held>> held;
  writeText(p + ".old", "x");
  held.push_back(std::make_unique<Held>(p + ".old"));
  for (int i = 1; i <= 9; ++i) {
    std::string c = p + ".old-" + std::to_string(i);
    writeText(c, "x");
    held.push_back(std::make_unique<Held>(c));
  }
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  int64_t now = static_cast<int64_t>(((uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000ull) * 100);

  std::string name = sideName(p);
  ASSERT_EQ(name.rfind(p + ".old-", 0), 0u) << name;
  std::string digits = name.substr(p.size() + 5);
  ASSERT_GT(digits.size(), 2u) << name;
  ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  int64_t ns = std::stoll(digits);
  EXPECT_LT(std::llabs(ns - now), 60'000'000'000LL) << "nanoseconds since 1970: " << ns << " now " << now;
}

// The names our runs give a file they set aside, and no other: what a sweep
// removes, and (the unique ones) what proves a folder ours.
TEST(SideNames, OnlyTheFormsOurRunsMake) {
  const struct {
    const char* name;
    bool side, unique;
  } cases[] = {
      {"Rolva.exe.old", true, false},
      {"Rolva.exe.old-1", true, false},
      {"Rolva.exe.old-9", true, false},
      {"Rolva.exe.old-1766000000000000000", true, true},
      {"Rolva.exe.old-1000000000000000", true, true},  // 16 digits: the twelfth day of 1970
      {"Rolva.exe.old-100000000000000", false, false},  // 15
      {"Rolva.exe.old-0", false, false},
      {"Rolva.exe.old-05", false, false},
      {"Rolva.exe.old-12", false, false},
      {"Rolva.exe.old-0766000000000000000", false, false},
      {"Rolva.exe.old-", false, false},
      {"Rolva.exe.old-1766000000000000000.txt", false, false},
      {"Rolva.exe.old notes.txt", false, false},
      {"rolva.exe.old-1766000000000000000", false, false},
      {"uninstall.exe.old-1766000000000000000", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setup::isSideName(c.name, "Rolva.exe"), c.side) << c.name;
    EXPECT_EQ(setup::isUniqueSideName(c.name, "Rolva.exe"), c.unique) << c.name;
  }
  const std::string made = setup::uniqueSideName("C:\\x\\Rolva.exe");
  EXPECT_TRUE(setup::isUniqueSideName(made.substr(5), "Rolva.exe")) << made;
}

TEST(RetryWhileLocked, OnlyErrors5And32AreTriedAgain) {
  const struct {
    uint32_t code;  // 0: success
    int attempts;
  } cases[] = {
      {0, 1},
      {ERROR_ACCESS_DENIED, 7},
      {ERROR_SHARING_VIOLATION, 7},
      {ERROR_FILE_NOT_FOUND, 1},
      {ERROR_DIR_NOT_EMPTY, 1},
      {ERROR_LOCK_VIOLATION, 1},
  };
  for (const auto& c : cases) {
    int attempts = 0;
    win::Error err = setup::retryWhileLocked([&] {
      ++attempts;
      return c.code ? win::Error::Win(c.code) : win::Error();
    });
    EXPECT_EQ(attempts, c.attempts) << c.code;
    EXPECT_EQ(err.code(), c.code);
  }
}

// The moves of a replacement wait longer (about seven seconds in all) than a
// removal does (about two).
TEST(RetryWhileLocked, LongerForTheMoves) {
  const struct {
    uint32_t code;
    int attempts;
  } cases[] = {{0, 1}, {ERROR_ACCESS_DENIED, 12}, {ERROR_SHARING_VIOLATION, 12}, {ERROR_FILE_NOT_FOUND, 1}};
  for (const auto& c : cases) {
    int attempts = 0;
    win::Error err = setup::retryWhileLockedLonger([&] {
      ++attempts;
      return c.code ? win::Error::Win(c.code) : win::Error();
    });
    EXPECT_EQ(attempts, c.attempts) << c.code;
    EXPECT_EQ(err.code(), c.code);
  }
}
