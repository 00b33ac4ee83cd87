// The file helpers against a hostile tree, in-process: links with ordinary
// names and with names Windows rewrites ("x " would be read as its sibling
// "x", " " and "..." as the folder itself), hard links, a removed folder that
// is itself a link, links and held files at the names the setup writes, and
// two replacements racing. Every file outside the removed tree survives byte
// for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <map>

#include "fs.h"
#include "options.h"
#include "path.h"
#include "replace_file.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

// Files outside the tree being removed, with their contents.
struct Outside {
  std::string dir;
  std::map<std::string, std::string> files;
  explicit Outside(const std::string& base) : dir(base + "\\outside") {
    EXPECT_FALSE(setup::mkdirAll(dir + "\\deep"));
    files = {{dir + "\\victim.txt", "the user's file"},
             {dir + "\\deep\\deeper.txt", "another of the user's files"},
             {dir + "\\x\\sibling.txt", "behind the link named \"x \""}};
    EXPECT_FALSE(setup::mkdirAll(dir + "\\x"));
    for (const auto& [path, content] : files) writeText(path, content);
  }
  void expectIntact() const {
    for (const auto& [path, content] : files) EXPECT_EQ(literalText(path), content) << path;
  }
};

}  // namespace

TEST(HostileTree, LinksUnderARemovedFolderAreNeverEntered) {
  const std::string base = scratchDir("hostile-tree");
  Outside outside(base);
  const std::string root = base + "\\Rolva";
  ASSERT_FALSE(setup::mkdirAll(root + "\\x"));
  writeText(root + "\\x\\own.txt", "the product's data");
  writeText(root + "\\settings.ini", "a=1");
  struct Row {
    const char* name;
    std::string target;
  };
  const std::vector<Row> links = {
      {"link", outside.dir},                      // an ordinary name
      {" ", outside.dir},                         // Win32 reads " " as the folder itself
      {"...", outside.dir + "\\deep"},            // and "..." too
      {"x ", outside.dir + "\\x"},                // and "x " as the sibling "x"
  };
  for (const Row& r : links) ASSERT_TRUE(makeLink(root + "\\" + r.name, r.target)) << "\"" << r.name << "\"";
  ASSERT_TRUE(CreateHardLinkW(win::Utf16(root + "\\hard.txt"), win::Utf16(outside.dir + "\\victim.txt"), nullptr));

  (void)setup::removeAll(root);
  outside.expectIntact();
  EXPECT_FALSE(literalExists(root + "\\x\\own.txt")) << "the product's own files go";
  EXPECT_FALSE(literalExists(root + "\\hard.txt")) << "a hard link is removed as a file";
  removeTree(base);
}

TEST(HostileTree, RemovedFolderThatIsALinkLosesOnlyTheLink) {
  const std::string base = scratchDir("hostile-root");
  Outside outside(base);
  // "Data " beside a real "Data": Win32 would read the link's name as that
  // folder's, which is no link.
  ASSERT_FALSE(setup::mkdirAll(base + "\\Data"));
  outside.files[base + "\\Data\\keep.txt"] = "in the folder beside the link";
  writeText(base + "\\Data\\keep.txt", "in the folder beside the link");
  for (const char* name : {"Rolva", "Data "}) {
    ASSERT_TRUE(makeLink(base + "\\" + name, outside.dir)) << "\"" << name << "\"";
    (void)setup::removeAll(base + "\\" + name);
    outside.expectIntact();
  }
  removeTree(base);
}

// A leftover at the ".new" name, whatever it is, is removed and the new file
// made in its place: a hard link to the user's file, a read-only file. (A
// symbolic link to a file cannot be shown under Wine 8: it lists one as a
// plain file and deletes what it points at when it is deleted.)
TEST(HostileTree, NewFileIsNeverWrittenThroughALeftover) {
  const std::string base = scratchDir("hostile-new");
  Outside outside(base);
  const std::string victim = outside.dir + "\\victim.txt";
  const std::string dir = base + "\\app";
  ASSERT_FALSE(setup::mkdirAll(dir));
  const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> leftovers = {
      {"hard link", [&](const std::string& at) { return CreateHardLinkW(win::Utf16(at), win::Utf16(victim), nullptr); }},
      {"read-only file",
       [&](const std::string& at) {
         writeText(at, "an old, read-only leftover that is longer");
         return SetFileAttributesW(win::Utf16(at), FILE_ATTRIBUTE_READONLY) != 0;
       }},
  };
  for (const char* name : {"Rolva.exe", "uninstall.exe"}) {
    for (const auto& [label, plant] : leftovers) {
      SCOPED_TRACE(std::string(name) + ", " + label);
      const std::string p = dir + "\\" + name;
      ASSERT_TRUE(plant(p + ".new"));
      ASSERT_FALSE(setup::replaceFile(p, {'n', 'e', 'w'}));
      EXPECT_EQ(literalText(p), "new");
      EXPECT_FALSE(literalExists(p + ".new"));
      outside.expectIntact();
    }
  }
  removeTree(base);
}

// A link to a folder at the product's name: what it points at is neither
// moved nor written. (Windows moves the link aside and removes it; Wine 8
// would rename the folder it points at, so the replacement stops there.)
TEST(HostileTree, LinkAtTheProductNameIsNotFollowed) {
  const std::string base = scratchDir("hostile-name");
  Outside outside(base);
  const std::string dir = base + "\\app";
  ASSERT_FALSE(setup::mkdirAll(dir));
  for (const char* name : {"Rolva.exe", "uninstall.exe"}) {
    SCOPED_TRACE(name);
    const std::string p = dir + "\\" + name;
    ASSERT_TRUE(makeLink(p, outside.dir + "\\deep"));
    if (!setup::replaceFile(p, {'n', 'e', 'w'})) {
      EXPECT_EQ(literalText(p), "new");
    }
    outside.expectIntact();
  }
  removeTree(base);
}

// Two replacements at once, of different contents over an old file: whenever
// one reports success, the file in place is one of the two new ones.
TEST(HostileTree, TwoVersionsRacing) {
  const std::string dir = scratchDir("hostile-race");
  const std::string p = dir + "\\Rolva.exe";
  const std::vector<unsigned char> a(20000, 'a'), b(30000, 'b');
  int successes = 0, oldAfterSuccess = 0;  // "old" or nothing in place after a success
  for (int round = 0; round < 400; ++round) {
    writeText(p, "old");
    std::atomic<int> ready{0};
    bool okA = false, okB = false;
    auto racer = [&](const std::vector<unsigned char>& data, bool& ok) {
      ++ready;
      while (ready < 2) {
      }
      ok = !setup::replaceFile(p, data);
    };
    Thread ta([&] { racer(a, okA); }), tb([&] { racer(b, okB); });
    ta.join();
    tb.join();
    if (okA || okB) {
      ++successes;
      const std::string now = literalText(p);
      if (now != std::string(a.begin(), a.end()) && now != std::string(b.begin(), b.end())) {
        ++oldAfterSuccess;
        ADD_FAILURE() << "round " << round << ": " << (okA ? "a" : "") << (okB ? "b" : "")
                      << " reported success, in place: \"" << now.substr(0, 8) << "\" (" << now.size() << " bytes)";
      }
    }
    removeTree(dir);
    CreateDirectoryW(win::Utf16(dir), nullptr);
  }
  EXPECT_GT(successes, 0);
  EXPECT_EQ(oldAfterSuccess, 0) << "rounds that reported success with the old file in place";
  removeTree(dir);
}

TEST(PathHelpers, TrailingSeparators) {
  const std::string base = scratchDir("trailing");
  for (const std::string tail : {"\\", "\\\\", "/", "\\/\\"}) {
    const std::string dir = base + "\\new" + std::to_string(tail.size()) + "\\parents\\Rolva";
    EXPECT_FALSE(setup::mkdirAll(dir + tail)) << tail;
    EXPECT_TRUE(exists(dir)) << tail;
    EXPECT_EQ(setup::dirName(dir + tail), base + "\\new" + std::to_string(tail.size()) + "\\parents") << tail;
    EXPECT_EQ(setup::joinPath(dir + tail, "Rolva.exe"), dir + "\\Rolva.exe") << tail;
  }
  EXPECT_EQ(setup::dirName("C:\\"), "C:\\");
  EXPECT_EQ(setup::dirName("C:\\Rolva\\"), "C:\\");
  EXPECT_EQ(setup::dirName("\\\\server\\share\\Rolva\\\\"), "\\\\server\\share\\");
  removeTree(base);
}

// Every absolute path is handed to Windows behind "\\?\", so that no name is
// rewritten; a relative one is made absolute first, its names kept.
TEST(PathHelpers, LiteralNames) {
  EXPECT_EQ(setup::sysPath("C:\\Apps\\Rolva "), L"\\\\?\\C:\\Apps\\Rolva ");
  EXPECT_EQ(setup::sysPath("C:/Apps/x./"), L"\\\\?\\C:\\Apps\\x.");
  EXPECT_EQ(setup::sysPath("C:\\Apps\\..\\..."), L"\\\\?\\C:\\...");
  EXPECT_EQ(setup::sysPath("\\\\server\\share\\Rolva\\"), L"\\\\?\\UNC\\server\\share\\Rolva");
  EXPECT_EQ(setup::sysPath("\\\\?\\C:\\x "), L"\\\\?\\C:\\x ");
  wchar_t cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring here(cwd, n);
  if (here.back() == L'\\') here.pop_back();
  EXPECT_EQ(setup::sysPath("sub\\x "), L"\\\\?\\" + here + L"\\sub\\x ");
  EXPECT_EQ(setup::sysPath("\\Rolva"), L"\\\\?\\" + here.substr(0, 2) + L"\\Rolva");
}

TEST(PathHelpers, OnlyFullyQualifiedRoots) {
  for (const char* p : {"C:\\", "c:/Users", "\\\\server\\share", "\\\\server\\share\\x", "\\\\?\\C:\\x",
                        "\\\\?\\UNC\\server\\share"})
    EXPECT_TRUE(setup::isFullyQualified(p)) << p;
  for (const char* p : {"", ".", "C:", "C:x", "\\", "\\x", "/x", "sub\\dir", "\\\\server", "\\\\server\\",
                        "\\\\.\\C:\\x", "\\\\?\\x"})
    EXPECT_FALSE(setup::isFullyQualified(p)) << p;
}

// A leftover that cannot be removed (held open by another program) stops the
// write with a message that names it; the leftover stays as it was.
TEST(HostileTree, LeftoverThatCannotGoIsAnError) {
  const std::string dir = scratchDir("hostile-held");
  const std::string p = dir + "\\Rolva.exe";
  writeText(p + ".new", "held");
  HANDLE h = CreateFileW(win::Utf16(p + ".new"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  win::Error err = setup::replaceFile(p, {'n', 'e', 'w'});
  CloseHandle(h);
  EXPECT_EQ(err.text(), "не удалось удалить оставшийся файл " + p + ".new: " +
                            win::Error::Win(ERROR_SHARING_VIOLATION).text());
  EXPECT_EQ(literalText(p + ".new"), "held");
  EXPECT_FALSE(exists(p));
  removeTree(dir);
}

namespace {

// CreateHardLinkW where the file system has no hard links.
BOOL WINAPI noHardLinks(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES) {
  SetLastError(ERROR_INVALID_FUNCTION);  // as on FAT
  return FALSE;
}

}  // namespace

// Another setup puts its file at the name while the old file is aside and
// the new one cannot take the name (held open here): the old file is not
// put back over that file, it stays at its side name, and the error says
// where.
TEST(HostileTree, OldFileIsNotPutBackOverAnotherOne) {
  // The old file is put back only where it was moved aside, as where the
  // file system has no hard links: elsewhere it keeps its name throughout.
  win::Preset(win::procs::CreateHardLinkW, reinterpret_cast<void*>(&noHardLinks));
  const std::string dir = scratchDir("hostile-restore");
  const std::string p = dir + "\\Rolva.exe";
  int hits = 0;
  for (int attempt = 0; attempt < 20 && hits == 0; ++attempt) {
    writeText(p, "old");
    std::unique_ptr<Thread> taker;
    std::atomic<bool> took{false};
    HANDLE held = INVALID_HANDLE_VALUE;
    win::Error err = setup::replaceFile(p, [&](void* file) {
      held = CreateFileW(win::Utf16(p + ".new"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
      taker = std::make_unique<Thread>([&] {
        const std::wstring w = win::Utf16(p).str();
        for (int i = 0; i < 20000000 && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
        }
        HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD put = 0;
        took = h != INVALID_HANDLE_VALUE && WriteFile(h, "another setup's", 15, &put, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      });
      return setup::writeAll(file, reinterpret_cast<const unsigned char*>("new"), 3);
    });
    if (taker) taker->join();
    CloseHandle(held);
    if (took && err) {
      ++hits;
      EXPECT_EQ(literalText(p), "another setup's");
      EXPECT_EQ(literalText(p + ".old"), "old");
      EXPECT_NE(err.text().find("(прежний файл оставлен как " + p + ".old: "), std::string::npos) << err.text();
    }
    removeTree(dir);
    CreateDirectoryW(win::Utf16(dir), nullptr);
  }
  win::Preset(win::procs::CreateHardLinkW, nullptr);
  if (hits == 0) GTEST_SKIP() << "the other file never took the name between the two moves";
  removeTree(dir);
}

namespace {

// Whether the file system here deletes with POSIX semantics (Windows 10
// 1809 and later on NTFS): asked directly, on a scratch file.
bool posixDeletes(const std::string& dir) {
  const std::string probe = dir + "\\posix-probe";
  writeText(probe, "probe");
  HANDLE h = CreateFileW(win::Utf16(probe), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  struct {
    DWORD flags;
  } posix{0x1 | 0x2};  // delete, POSIX semantics
  const bool ok = SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &posix, sizeof posix);
  CloseHandle(h);
  DeleteFileW(win::Utf16(probe));
  return ok;
}

// A scanner: holds a file open with every sharing, delete included, from
// its construction on, for holdMs or until told to let go. (Neither Windows
// nor Wine shows the scanner that its file is being deleted in a way a test
// could wait for under both, so a short hold stands for a scanner that
// finishes its read while the folder is removed.)
class Scanner {
 public:
  Scanner(const std::string& path, DWORD holdMs)
      : h_(CreateFileW(win::Utf16(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, holdMs] {
          WaitForSingleObject(stop_, holdMs);
          CloseHandle(h_);
        }) {}
  ~Scanner() { letGo(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void letGo() {
    if (!stop_) return;
    SetEvent(stop_);
    thread_.join();
    CloseHandle(stop_);
    stop_ = nullptr;
  }

 private:
  HANDLE h_;
  HANDLE stop_;
  Thread thread_;
};

DWORD createNew(const std::string& path) {
  HANDLE h = CreateFileW(win::Utf16(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

}  // namespace

// A file deleted while a scanner holds it with delete sharing. Where the
// file system deletes with POSIX semantics, its name goes at once: the
// folder can go and the name be used again while the scanner still reads.
// Elsewhere (Wine, FAT) the name lingers until the scanner lets go, and the
// folder's removal waits a moment for that.
TEST(Deletes, FileHeldByAScannerWithDeleteSharing) {
  const std::string base = scratchDir("deletes");
  const bool posix = posixDeletes(base);
  const struct {
    const char* what;
    bool wholeFolder;  // removeAll of the folder, else removePath of the file
    bool letGo;        // the scanner lets go within the folder's retries
  } rows[] = {
      {"the file; the scanner reads on", false, false},
      {"its folder; the scanner lets go meanwhile", true, true},
      {"its folder; the scanner reads on", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string dir = base + "\\Rolva", file = dir + "\\Rolva.exe";
    ASSERT_TRUE(CreateDirectoryW(win::Utf16(dir), nullptr));
    writeText(file, "program");
    Scanner scanner(file, row.letGo ? 100 : INFINITE);
    ASSERT_TRUE(scanner.held());
    if (!row.wholeFolder) {
      EXPECT_FALSE(setup::removePath(file));
      // The name is free at once, or once the scanner lets go (Windows
      // refuses a pending name with error 5, Wine with 80).
      if (posix) {
        EXPECT_EQ(createNew(file), 0u);
      } else {
        EXPECT_NE(createNew(file), 0u);
      }
      scanner.letGo();
      if (!posix) {
        EXPECT_EQ(createNew(file), 0u);
      }
      EXPECT_EQ(literalText(file), "");
    } else {
      win::Error err = setup::removeAll(dir);
      if (posix || row.letGo) {
        EXPECT_FALSE(err) << err.text();
        EXPECT_FALSE(literalExists(dir));
      } else {
        // The removal gave up after its brief retries; the folder goes once
        // the scanner has let go.
        EXPECT_TRUE(err);
        EXPECT_TRUE(literalExists(dir));
        scanner.letGo();
        EXPECT_FALSE(setup::removeAll(dir));
        EXPECT_FALSE(literalExists(dir));
      }
    }
    scanner.letGo();
    removeTree(dir);
  }
  RecordProperty("posix_deletes", posix ? "yes" : "no");
  removeTree(base);
}
