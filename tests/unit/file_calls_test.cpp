// Removals and link replacements through the file calls of the procedure
// table: which calls are made, with which rights and flags, and how each
// refusal leads to the next way. Wine has no POSIX deletes or renames and
// deletes at once, so each Windows answer is scripted here, and the real
// call does what the scripted success stands for.
#include <windows.h>
#include <shlobj.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "fs.h"
#include "install.h"
#include "leftovers.h"
#include "options.h"
#include "uninstall.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/shortcut.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

constexpr int dispositionEx = 21, renameEx = 22;

// The rights a handle was opened with.
ACCESS_MASK grantedAccess(HANDLE h) {
  using NtQueryObjectFn = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static auto query =
      reinterpret_cast<NtQueryObjectFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject"));
  PUBLIC_OBJECT_BASIC_INFORMATION info{};
  if (!query || query(h, ObjectBasicInformation, &info, sizeof info, nullptr) != 0) return 0;
  return info.GrantedAccess;
}

struct Call {
  std::string what;  // "disposition-ex", "disposition", "attributes", "rename-ex", "move", "notify"
  DWORD value = 0;   // flags, attributes, or the shell event
  ACCESS_MASK access = 0;
  std::string path;  // the name a rename or a notification is given
  bool targetThere = false;  // something stood at the rename's target when it was called
  std::string source;        // the name a rename moves
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
  return o << "{" << c.what << " 0x" << std::hex << c.value << " access 0x" << c.access << std::dec << " "
           << c.path << (c.targetThere ? " (target there)" : "") << "}";
}

std::vector<Call> calls;  // under `recording`: links are written side by side
SRWLOCK recording = SRWLOCK_INIT;
void record(Call c) {
  AcquireSRWLockExclusive(&recording);
  calls.push_back(std::move(c));
  ReleaseSRWLockExclusive(&recording);
}
// FILE_RENAME_INFO with its Flags member.
struct RenameInfo {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
std::vector<DWORD> answers;  // for the POSIX calls, in order: 0 succeeds, else that error
std::vector<DWORD> moveAnswers;  // for the ordinary moves, likewise; none left: the real move

DWORD nextAnswer() {
  if (answers.empty()) return ERROR_INVALID_PARAMETER;
  const DWORD a = answers.front();
  answers.erase(answers.begin());
  return a;
}

std::string plain(std::wstring_view p) {
  if (p.starts_with(L"\\\\?\\")) p.remove_prefix(4);
  return win::fromUtf16(p);
}

bool present(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

BOOL WINAPI fakeSetInfo(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID info, DWORD size) {
  const ACCESS_MASK access = grantedAccess(h);
  if (cls == dispositionEx) {
    record({"disposition-ex", *static_cast<DWORD*>(info), access});
    if (const DWORD a = nextAnswer()) {
      SetLastError(a);
      return FALSE;
    }
    FILE_DISPOSITION_INFO del{TRUE};  // what the scripted success does, the classic way
    return SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del);
  }
  if (cls == renameEx) {
    auto* r = static_cast<RenameInfo*>(info);
    const std::wstring to(r->FileName, r->FileNameLength / sizeof(wchar_t));
    wchar_t source[MAX_PATH * 4];
    const DWORD n0 = GetFinalPathNameByHandleW(h, source, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    record({"rename-ex", r->Flags, access, plain(to), present(to), n0 ? plain(source) : "?"});
    if (const DWORD a = nextAnswer()) {
      SetLastError(a);
      return FALSE;
    }
    // The rename itself, as the scripted success stands for.
    wchar_t from[MAX_PATH * 4];
    const DWORD n = GetFinalPathNameByHandleW(h, from, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    if (!n) return FALSE;

    return MoveFileExW(from, to.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  if (cls == FileDispositionInfo) record({"disposition", static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile, access});
  if (cls == FileBasicInfo) record({"attributes", static_cast<FILE_BASIC_INFO*>(info)->FileAttributes, access});
  return SetFileInformationByHandle(h, cls, info, size);
}

BOOL WINAPI fakeMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  record({"move", flags, 0, plain(to), present(to), plain(from)});
  if (!moveAnswers.empty()) {
    const DWORD a = moveAnswers.front();
    moveAnswers.erase(moveAnswers.begin());
    if (a) {
      SetLastError(a);
      return FALSE;
    }
  }
  return MoveFileExW(from, to, flags);
}

// A program whose file a notification records: which file stands at its
// name then ("" none, else its file index).
std::string watchedProgram;
std::string fileIndex(const std::string& path) {
  HANDLE h = CreateFileW(win::Utf16(path), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok ? std::to_string(uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : "";
}

// The path an event names: as text, or read back through the shell from
// the item list it was given.
std::string notifiedPath(UINT flags, LPCVOID a) {
  if ((flags & SHCNF_TYPE) == SHCNF_PATHW) return win::fromUtf16(static_cast<const wchar_t*>(a));
  wchar_t path[MAX_PATH];
  if ((flags & SHCNF_TYPE) == SHCNF_IDLIST && a && SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(a), path))
    return win::fromUtf16(path);
  return "?";
}

void WINAPI fakeNotify(LONG event, UINT flags, LPCVOID a, LPCVOID) {
  record({"notify", static_cast<DWORD>(event), flags, notifiedPath(flags, a), false,
          watchedProgram.empty() ? "" : fileIndex(watchedProgram)});
}

// A flush: how many bytes the file held, and its name, when it was flushed.
BOOL WINAPI fakeFlush(HANDLE h) {
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  wchar_t name[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleW(h, name, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  record({"flush", static_cast<DWORD>(size.QuadPart), grantedAccess(h), n ? plain(name) : "?", false, ""});
  return FlushFileBuffers(h);
}

class FileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    answers.clear();
    moveAnswers.clear();
    win::Preset(win::procs::SetFileInformationByHandle, reinterpret_cast<void*>(&fakeSetInfo));
    win::Preset(win::procs::MoveFileExW, reinterpret_cast<void*>(&fakeMove));
    win::Preset(win::procs::SHChangeNotify, reinterpret_cast<void*>(&fakeNotify));
    win::Preset(win::procs::FlushFileBuffers, reinterpret_cast<void*>(&fakeFlush));
    dir = scratchDir("file-calls");
  }
  void TearDown() override {
    for (win::Proc* p : {&win::procs::SetFileInformationByHandle, &win::procs::MoveFileExW, &win::procs::SHChangeNotify,
                         &win::procs::FlushFileBuffers})
      win::Preset(*p, nullptr);
    removeTree(dir);
  }
  ComInit com;
  std::string dir;
};

constexpr ACCESS_MASK attributesToo = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

}  // namespace

// A removal opens the entry with DELETE and FILE_READ_ATTRIBUTES only, and
// writes attributes only through a second handle, for a read-only file the
// classic way. POSIX with the read-only flag first, then POSIX alone
// (Windows 10 1607 to 1803), then the classic disposition.
TEST_F(FileCalls, RemovalAsksOnlyForWhatItNeeds) {
  const DWORD unknown = ERROR_INVALID_PARAMETER;
  struct Row {
    const char* what;
    bool readOnly;
    std::vector<DWORD> answers;
    std::vector<std::string> steps;  // what, in order
    DWORD err;                       // 0: removed
  } rows[] = {
      {"POSIX with the read-only flag", false, {0}, {"disposition-ex 0x13"}, 0},
      {"read-only flag unknown: POSIX alone", false, {unknown, 0}, {"disposition-ex 0x13", "disposition-ex 0x3"}, 0},
      {"no POSIX (FAT, a share): classic", false, {unknown, ERROR_NOT_SUPPORTED},
       {"disposition-ex 0x13", "disposition-ex 0x3", "disposition 0x1"}, 0},
      {"no POSIX at all, read-only: made writable through a second handle", true, {ERROR_INVALID_FUNCTION},
       {"disposition-ex 0x13", "attributes", "disposition 0x1"}, 0},
      {"POSIX refuses a read-only file: classic", true, {ERROR_ACCESS_DENIED},
       {"disposition-ex 0x13", "attributes", "disposition 0x1"}, 0},
      {"refused for another reason: reported", false, {ERROR_ACCESS_DENIED}, {"disposition-ex 0x13"},
       ERROR_ACCESS_DENIED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string file = dir + "\\Rolva.exe";
    writeText(file, "program");
    if (r.readOnly) ASSERT_TRUE(SetFileAttributesW(win::Utf16(file), FILE_ATTRIBUTE_READONLY));
    calls.clear();
    answers = r.answers;
    const win::Error err = setup::removePath(file);
    EXPECT_EQ(err.code(), r.err) << err.text();
    EXPECT_EQ(exists(file), r.err != 0);
    std::vector<std::string> steps;
    for (const Call& c : calls) {
      steps.push_back(c.what == "attributes" ? c.what : c.what + " 0x" + [&] {
        char b[16];
        snprintf(b, sizeof b, "%lx", c.value);
        return std::string(b);
      }());
      if (c.what == "attributes") {
        EXPECT_EQ(c.value & FILE_ATTRIBUTE_READONLY, 0u) << "made writable";
        EXPECT_EQ(c.access & attributesToo, attributesToo) << "a handle that may write attributes";
      } else {
        EXPECT_EQ(c.access & ~SYNCHRONIZE, DWORD(DELETE | FILE_READ_ATTRIBUTES)) << c << ": only what a delete needs";
      }
    }
    EXPECT_EQ(steps, r.steps);
    if (exists(file)) {
      SetFileAttributesW(win::Utf16(file), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(win::Utf16(file));
    }
  }
}

// A link is put in place by one rename that replaces what stands at its
// name (POSIX semantics where the file system has them, so that a link held
// open elsewhere is replaced too, and passing over a read-only old link
// where Windows knows how), never by deleting the old link first; without
// the read-only flag where it is unknown, the ordinary move where the
// rename is; sharing errors waited for; only a folder at the name is
// removed first. The shell hears of each link, in a way that a run's exit
// does not drop.
TEST_F(FileCalls, LinkReplacedByOneRename) {
  const win::Shortcut s = [&] {
    win::Shortcut l;
    l.Target = dir + "\\Rolva.exe";
    l.WorkingDir = dir;
    l.Description = "Rolva";
    l.IconPath = l.Target;
    return l;
  }();
  const DWORD unknown = ERROR_INVALID_PARAMETER;
  // Where renames have no POSIX semantics, an old link in use is waited
  // for and then set aside: the new one is put in its place, or the old one
  // goes back, renamed or else written anew. Each step: the call with its
  // flags, what it renames and where to ("new" the freshly written file,
  // "link" the link's own name, "aside" another fresh name of this run
  // beside it), and whether something stood there.
  const std::vector<std::string> noPosix = {"rename-ex 0x43 new>link there", "rename-ex 0x3 new>link there",
                                            "move new>link there"};
  std::vector<std::string> waited;
  for (int i = 0; i < 7; ++i) waited.insert(waited.end(), noPosix.begin(), noPosix.end());
  auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> all = waited;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  auto busyThen = [](std::vector<DWORD> more) {
    std::vector<DWORD> all(7, ERROR_SHARING_VIOLATION);
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<std::string> noPosixAside = {"rename-ex 0x43 link>aside", "rename-ex 0x3 link>aside",
                                                 "move link>aside"};
  const std::vector<std::string> noPosixIn = {"rename-ex 0x43 new>link", "rename-ex 0x3 new>link", "move new>link"};
  const std::vector<std::string> noPosixBack = {"rename-ex 0x43 aside>link", "rename-ex 0x3 aside>link",
                                                "move aside>link"};
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Row {
    const char* what;
    bool oldLink, folder;
    std::vector<DWORD> answers;
    std::vector<std::string> steps;
    DWORD event;  // 0: the save fails
    std::vector<DWORD> moves = {};
    bool readOnly = false;
  } rows[] = {
      {"new link: POSIX rename", false, false, {0}, {"rename-ex 0x43 new>link"}, SHCNE_CREATE},
      {"over an old link: POSIX rename, the old link there until then", true, false, {0},
       {"rename-ex 0x43 new>link there"}, SHCNE_UPDATEITEM},
      {"over a read-only old link: the same one rename, passing over it", true, false, {0},
       {"rename-ex 0x43 new>link there"}, SHCNE_UPDATEITEM, {}, true},
      {"read-only flag unknown (Windows 10 before 1809): POSIX alone", true, false, {unknown, 0},
       {"rename-ex 0x43 new>link there", "rename-ex 0x3 new>link there"}, SHCNE_UPDATEITEM},
      {"read-only flag unknown, a read-only old link refused: set aside at once, then replaced", true, false,
       {unknown, ERROR_ACCESS_DENIED, 0, 0},
       {"rename-ex 0x43 new>link there", "rename-ex 0x3 new>link there", "rename-ex 0x43 link>aside",
        "rename-ex 0x43 new>link"},
       SHCNE_UPDATEITEM, {}, true},
      {"rename unknown: the ordinary move", true, false, {unknown, unknown}, noPosix, SHCNE_UPDATEITEM},
      {"not supported by the file system", true, false, {ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED}, noPosix,
       SHCNE_UPDATEITEM},
      {"invalid function", false, false, {ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION},
       {"rename-ex 0x43 new>link", "rename-ex 0x3 new>link", "move new>link"}, SHCNE_CREATE},
      {"held a moment by another program", true, false, {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, 0},
       {"rename-ex 0x43 new>link there", "rename-ex 0x43 new>link there", "rename-ex 0x43 new>link there"},
       SHCNE_UPDATEITEM},
      {"refused: the old link stays", true, false, {ERROR_DISK_FULL}, {"rename-ex 0x43 new>link there"}, 0},
      {"an empty folder at the name: removed first", false, true, {0, 0}, {"rename-ex 0x43 new>link"},
       SHCNE_UPDATEITEM},
      {"in use without POSIX renames: set aside, then replaced", true, false, {}, then(join({noPosixAside, noPosixIn})),
       SHCNE_UPDATEITEM, busyThen({0, 0})},
      {"in use, and the new one cannot go in: the old one back", true, false, {},
       then(join({noPosixAside, noPosixIn, noPosixBack})), 0, busyThen({0, ERROR_DISK_FULL, 0})},
      {"in use, and neither goes in: the old one written back", true, false, {},
       then(join({noPosixAside, noPosixIn, noPosixBack})), 0, busyThen({0, ERROR_DISK_FULL, ERROR_DISK_FULL})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string links = dir + "\\" + std::to_string(&r - rows);
    ASSERT_TRUE(CreateDirectoryW(win::Utf16(links), nullptr));
    const std::string path = links + "\\Rolva.lnk";
    if (r.oldLink) writeText(path, "the old link");
    if (r.readOnly) {
      ASSERT_TRUE(SetFileAttributesW(win::Utf16(path), FILE_ATTRIBUTE_READONLY));
    }
    if (r.folder) ASSERT_TRUE(CreateDirectoryW(win::Utf16(path), nullptr));
    calls.clear();
    answers = r.answers;
    moveAnswers = r.moves;
    const win::Error err = s.Save(path);
    std::vector<std::string> steps;
    std::vector<Call> notified;
    std::string fresh;  // the first fresh name: the new link's
    for (const Call& c : calls) {
      if (c.what == "notify") {
        notified.push_back(c);
        continue;
      }
      if (c.what != "rename-ex" && c.what != "move") continue;
      if (c.what == "move") {
        EXPECT_EQ(c.value, DWORD(MOVEFILE_REPLACE_EXISTING)) << c << ": replacing";
      }
      const auto name = [&](const std::string& p) -> std::string {
        if (p == path) return "link";
        // Fresh names are of the form the start of every run removes.
        const std::string leaf = p.substr(p.rfind('\\') + 1);
        if (p.starts_with(links + "\\") && setup::isLinkTempName(leaf, "Rolva.lnk")) {
          if (fresh.empty()) fresh = p;
          return p == fresh ? "new" : "aside";
        }
        return p;
      };
      const std::string from = name(c.source);
      char flags[16] = "";
      if (c.what == "rename-ex") snprintf(flags, sizeof flags, " 0x%lx", c.value);
      steps.push_back(c.what + flags + " " + from + ">" + name(c.path) + (c.targetThere ? " there" : ""));
    }
    EXPECT_EQ(steps, r.steps);
    EXPECT_EQ(list(links), std::vector<std::string>{"Rolva.lnk"}) << "no fresh file left beside it";
    if (r.event) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_TRUE(readLink(path)) << "the new link";
      ASSERT_EQ(notified.size(), 1u);
      EXPECT_EQ(notified[0], (Call{"notify", r.event, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, path}));
    } else {
      EXPECT_TRUE(err);
      EXPECT_EQ(literalText(path), "the old link");
      EXPECT_TRUE(notified.empty());
    }
    SetFileAttributesW(win::Utf16(path), FILE_ATTRIBUTE_NORMAL);
  }
}

// The link's bytes are written with the writer's own handle and flushed to
// the disk, all of them, before the rename that gives them the link's
// name: a power cut leaves the old link or the new one, never a link
// without its bytes.
TEST_F(FileCalls, LinkBytesFlushedBeforeTheRenameThatNamesThem) {
  for (win::Proc* p : {&win::procs::SetFileInformationByHandle, &win::procs::MoveFileExW}) win::Preset(*p, nullptr);
  win::Shortcut s;
  s.Target = dir + "\\Rolva.exe";
  s.WorkingDir = dir;
  s.Description = "Rolva — такси";
  s.IconPath = s.Target;
  const std::string path = dir + "\\Rolva.lnk";
  for (const char* what : {"a new link", "over an old link"}) {
    SCOPED_TRACE(what);
    calls.clear();
    // The renames recorded, the real ones made.
    win::Preset(win::procs::SetFileInformationByHandle, reinterpret_cast<void*>(&fakeSetInfo));
    win::Preset(win::procs::MoveFileExW, reinterpret_cast<void*>(&fakeMove));
    const win::Error err = s.Save(path);
    ASSERT_FALSE(err) << err.text();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(win::Utf16(path), GetFileExInfoStandard, &data));
    const DWORD size = data.nFileSizeLow;
    ASSERT_GT(size, 0u);
    std::vector<std::string> order;
    for (const Call& c : calls) {
      if (c.what == "flush") {
        EXPECT_TRUE(c.path.starts_with(path + ".") && c.path.ends_with(".tmp")) << c << ": the fresh file";
        EXPECT_EQ(c.value, size) << "every byte written when flushed";
        EXPECT_TRUE(c.access & FILE_WRITE_DATA) << "a handle that wrote them";
        order.push_back("flush");
      }
      if (c.what == "move" && c.path == path) order.push_back("rename into place");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"flush", "rename into place"}));
    EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.lnk"});
    auto link = readLink(path);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->description, s.Description);
  }
}

// For real, as far as Wine goes: a link that another program holds open
// with delete sharing (the shell reading it) is replaced, and reads back.
TEST_F(FileCalls, LinkHeldOpenIsReplaced) {
  for (win::Proc* p : {&win::procs::SetFileInformationByHandle, &win::procs::MoveFileExW}) win::Preset(*p, nullptr);
  const std::string path = dir + "\\Rolva.lnk";
  win::Shortcut s;
  s.Target = dir + "\\Rolva.exe";
  s.WorkingDir = dir;
  s.Description = "old";
  s.IconPath = s.Target;
  ASSERT_FALSE(s.Save(path));
  HANDLE held = CreateFileW(win::Utf16(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  s.Description = "new";
  const win::Error err = s.Save(path);
  CloseHandle(held);
  EXPECT_FALSE(err) << err.text();
  auto link = readLink(path);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->description, "new");
  EXPECT_EQ(list(dir), std::vector<std::string>{"Rolva.lnk"});
}

// An install tells the shell of every link it writes, and of each desktop
// link it removes because desktop links are no longer wanted. Where no
// program stood, it is put in place before the links; where one stood, the
// links are made while it stands and announced again once the new one
// does. (The renames are recorded here and made for real.)
TEST_F(FileCalls, InstallTellsTheShellOfEachLink) {
  resetProduct();
  const std::string target = dir + "\\Rolva";
  setup::options opts;
  opts.silent = true;
  opts.dir = target;
  watchedProgram = target + "\\Rolva.exe";
  ASSERT_FALSE(setup::install(opts, setupExe()));
  // The shell's events, and which program stood as each was sent.
  std::string program;  // the program the run put in place
  const auto events = [&] {
    std::vector<std::string> out;
    for (const Call& c : calls)
      if (c.what == "notify")
        out.push_back(std::to_string(c.value) + " " + c.path + (c.source == program ? "" : " (before)"));
    return out;
  };
  const std::string start = programsDir(), desk = desktopDir();
  const std::string create = std::to_string(SHCNE_CREATE) + " ", update = std::to_string(SHCNE_UPDATEITEM) + " ",
                    gone = std::to_string(SHCNE_DELETE) + " ";
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  program = fileIndex(watchedProgram);
  EXPECT_EQ(sorted(events()), sorted({create + start + "\\Rolva.lnk", create + start + "\\Rolva — Админка.lnk",
                                      create + desk + "\\Rolva.lnk", create + desk + "\\Rolva — Админка.lnk"}))
      << "every link made once the program stood";
  calls.clear();
  opts.noDesktop = true;
  ASSERT_FALSE(setup::install(opts, setupExe()));
  program = fileIndex(watchedProgram);
  EXPECT_EQ(sorted(events()),
            sorted({update + start + "\\Rolva.lnk (before)", update + start + "\\Rolva — Админка.lnk (before)",
                    update + start + "\\Rolva.lnk", update + start + "\\Rolva — Админка.lnk",
                    gone + desk + "\\Rolva.lnk", gone + desk + "\\Rolva — Админка.lnk"}))
      << "the links made while the previous program stood are announced again once the new one does";
  // A link that is gone is named as the shell names a missing item, by its
  // path's simple item list.
  for (const Call& c : calls)
    if (c.what == "notify") {
      EXPECT_EQ(c.access, DWORD((c.value == SHCNE_DELETE ? SHCNF_IDLIST : SHCNF_PATHW) | SHCNF_FLUSHNOWAIT))
          << c << ": delivered before the run can exit";
    }
  watchedProgram.clear();
  resetProduct();
}

// An uninstall tells the shell of each folder its links left, once, by the
// folder's path (each link's own would have to be made into an item list,
// the file being gone).
TEST_F(FileCalls, UninstallTellsTheShellOfEachLinkFolder) {
  resetProduct();
  setup::options opts;
  opts.silent = true;
  opts.dir = dir + "\Rolva";
  ASSERT_FALSE(setup::install(opts, setupExe()));
  calls.clear();
  opts.uninstall = true;
  ASSERT_FALSE(setup::uninstall(opts, testExe("unit_tests.exe")));
  std::vector<std::string> events;
  for (const Call& c : calls)
    if (c.what == "notify") {
      events.push_back(std::to_string(c.value) + " " + c.path);
      EXPECT_EQ(c.access, DWORD(SHCNF_PATHW | SHCNF_FLUSHNOWAIT)) << c;
    }
  std::sort(events.begin(), events.end());
  std::vector<std::string> want = {std::to_string(SHCNE_UPDATEDIR) + " " + programsDir(),
                                   std::to_string(SHCNE_UPDATEDIR) + " " + desktopDir()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(events, want);
  EXPECT_FALSE(exists(programsDir() + "\\Rolva.lnk"));
  resetProduct();
}
