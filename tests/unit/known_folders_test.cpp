// Known folders in the flows. The folders never removed as an install
// folder: looked up once a run, and opened only where they may be the
// install folder, so that a known folder redirected to a share that is
// offline stalls nothing, and their identities (whose volume serial number
// costs milliseconds under Wine) read only where the file index matches
// (counted through the procedure table: the known-folder lookups, the file
// index reads, one for each folder opened, and the identity reads). And a
// Start menu that a failed install made goes again.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "install.h"
#include "install_folder.h"
#include "options.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace {

struct Redirect {
  const GUID* id;
  std::string path;
};
std::vector<Redirect> redirects;
int lookups = 0;
std::vector<uint64_t> opened;      // file index of each folder whose identity was read
std::vector<uint64_t> indexRead;   // file index of each folder whose index alone was read

HRESULT WINAPI fakeLookup(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* out) {
  ++lookups;
  for (const Redirect& r : redirects) {
    if (!IsEqualGUID(id, *r.id)) continue;
    const std::wstring w = win::Utf16(r.path).str();
    *out = static_cast<PWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    memcpy(*out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return S_OK;
  }
  return SHGetKnownFolderPath(id, flags, token, out);
}

BOOL WINAPI countingInfo(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID data, DWORD size) {
  if (cls == FileIdInfo) {
    BY_HANDLE_FILE_INFORMATION info;
    opened.push_back(GetFileInformationByHandle(h, &info) ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0);
  }
  return GetFileInformationByHandleEx(h, cls, data, size);
}

using Query = NTSTATUS(WINAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
NTSTATUS WINAPI countingQuery(HANDLE h, PIO_STATUS_BLOCK io, PVOID data, ULONG size, FILE_INFORMATION_CLASS cls) {
  static const auto real =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  const NTSTATUS status = real(h, io, data, size, cls);
  if (cls == FileInternalInformation && status >= 0)
    indexRead.push_back(static_cast<uint64_t>(static_cast<FILE_INTERNAL_INFORMATION*>(data)->IndexNumber.QuadPart));
  return status;
}

uint64_t indexOf(const std::string& path) {
  HANDLE h = CreateFileW(win::Utf16(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
}

struct Fakes {
  Fakes() {
    lookups = 0;
    opened.clear();
    indexRead.clear();
    win::Preset(win::procs::SHGetKnownFolderPath, reinterpret_cast<void*>(&fakeLookup));
    win::Preset(win::procs::GetFileInformationByHandleEx, reinterpret_cast<void*>(&countingInfo));
    win::Preset(win::procs::NtQueryInformationFile, reinterpret_cast<void*>(&countingQuery));
  }
  ~Fakes() {
    win::Preset(win::procs::SHGetKnownFolderPath, nullptr);
    win::Preset(win::procs::GetFileInformationByHandleEx, nullptr);
    win::Preset(win::procs::NtQueryInformationFile, nullptr);
    redirects.clear();
  }
};

}  // namespace

TEST(ProtectedFolders, LookedUpOnceAndOpenedOnlyOnTheFoldersVolume) {
  const std::string base = testutil::scratchDir("protected");
  const std::string dir = base + "\\Rolva";
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(dir), nullptr));
  // Another volume, where three known folders lie: Wine's drive Z:, the
  // Linux root, reaches the same folders through another device.
  const std::string other = testutil::scratchDir("farvolume");
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(other + "\\Music"), nullptr));
  std::string onZ = "Z:" + testutil::unixPath(other + "\\Music");
  for (char& c : onZ) c = c == '/' ? '\\' : c;
  const uint64_t otherMusic = indexOf(onZ);
  ASSERT_NE(otherMusic, 0u);

  {
    Fakes fakes;
    redirects = {{&FOLDERID_Music, onZ},
                 {&FOLDERID_Videos, onZ},
                 {&FOLDERID_Pictures, "Z:\\"},
                 {&FOLDERID_Documents, base}};
    setup::ProtectedFolders folders;
    EXPECT_TRUE(folders.mayRemove(dir));
    const int firstLookups = lookups;
    EXPECT_GT(firstLookups, 30);
    EXPECT_EQ(std::count(indexRead.begin(), indexRead.end(), otherMusic) +
                  std::count(opened.begin(), opened.end(), otherMusic),
              0)
        << "a folder on another volume is not opened";
    EXPECT_EQ(std::count(indexRead.begin(), indexRead.end(), indexOf(base)), 1) << "one on the folder's volume is";
    // Its index tells it apart: of all the folders opened, only the install
    // folder itself has its identity read.
    EXPECT_EQ(opened, std::vector<uint64_t>{indexOf(dir)});
    const size_t firstOpens = indexRead.size();

    // Asked again in the same run: nothing is looked up again, and only the
    // folder itself is opened.
    lookups = 0;
    opened.clear();
    indexRead.clear();
    EXPECT_TRUE(folders.mayRemove(dir));
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(opened, std::vector<uint64_t>{indexOf(dir)});
    EXPECT_EQ(indexRead, std::vector<uint64_t>{indexOf(dir)});
    printf("protected folders: first check %d lookups, %zu folders opened; second check %d lookups, %zu opened\n",
           firstLookups, firstOpens, lookups, indexRead.size());
  }
  {
    // Looked up ahead for the install folder: its volume's folders are
    // opened on the lookup thread, and the check itself opens only the
    // install folder.
    Fakes fakes;
    redirects = {{&FOLDERID_Music, onZ}, {&FOLDERID_Documents, base}};
    setup::ProtectedFolders folders;
    folders.prefetch(dir);
    folders.settle();
    EXPECT_EQ(std::count(indexRead.begin(), indexRead.end(), indexOf(base)), 1);
    EXPECT_EQ(std::count(indexRead.begin(), indexRead.end(), otherMusic), 0);
    indexRead.clear();
    EXPECT_TRUE(folders.mayRemove(dir));
    EXPECT_EQ(indexRead, std::vector<uint64_t>{indexOf(dir)});
    EXPECT_EQ(opened, std::vector<uint64_t>{indexOf(dir)});
  }
  {
    // A known folder that is the install folder: by its path in another
    // letter case, or by identity through its short name.
    const std::string longDir = base + "\\Rolva Long Folder Name";
    ASSERT_TRUE(CreateDirectoryW(win::Utf16(longDir), nullptr));
    wchar_t buf[MAX_PATH];
    const DWORD n = GetShortPathNameW(win::Utf16(longDir), buf, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const std::string shortDir = win::fromUtf16(std::wstring(buf, n));
    ASSERT_NE(shortDir, longDir);
    std::string upper = dir;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    Fakes fakes;
    redirects = {{&FOLDERID_Documents, upper}, {&FOLDERID_Music, shortDir}};
    setup::ProtectedFolders folders;
    EXPECT_FALSE(folders.mayRemove(dir));
    EXPECT_FALSE(folders.mayRemove(longDir));
    EXPECT_TRUE(folders.mayRemove(base));
  }
  testutil::removeTree(other);
  testutil::removeTree(base);
}

namespace {

std::string startMenu;  // where the fake shell keeps the Start menu's programs

// The shell's lookup, with the Start menu's programs folder elsewhere; made,
// parents included, when asked to create it.
HRESULT WINAPI movedStartMenu(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* out) {
  if (!IsEqualGUID(id, FOLDERID_Programs)) return SHGetKnownFolderPath(id, flags, token, out);
  if (flags & KF_FLAG_CREATE) SHCreateDirectoryExW(nullptr, win::Utf16(startMenu), nullptr);
  if (!(flags & (KF_FLAG_CREATE | KF_FLAG_DONT_VERIFY)) &&
      GetFileAttributesW(win::Utf16(startMenu)) == INVALID_FILE_ATTRIBUTES)
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::wstring w = win::Utf16(startMenu).str();
  *out = static_cast<PWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  memcpy(*out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

}  // namespace

// An install that fails late (its registration refused, once the links are
// written) removes every folder it made: the install folder with its new
// parents, and the Start menu's programs folder the shell made for it.
TEST(KnownFolders, FailedInstallRemovesTheStartMenuItMade) {
  const std::string base = testutil::scratchDir("startmenu");
  startMenu = base + "\\Profile\\Start Menu\\Programs";
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(base + "\\Profile"), nullptr));
  setup::options opts;
  opts.silent = true;
  opts.dir = base + "\\Apps\\Tools\\Rolva";
  win::Error err;
  {
    testutil::RefusedRegistration hive("startmenu");
    ASSERT_TRUE(hive.ok());
    win::Preset(win::procs::SHGetKnownFolderPath, reinterpret_cast<void*>(&movedStartMenu));
    testutil::ComInit com;
    err = setup::install(opts, testutil::setupExe());
  }
  win::Preset(win::procs::SHGetKnownFolderPath, nullptr);

  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("не удалось добавить программу в список приложений Windows: ", 0), 0u) << err.text();
  EXPECT_EQ(testutil::list(base), std::vector<std::string>{"Profile"});
  EXPECT_EQ(testutil::list(base + "\\Profile"), std::vector<std::string>{}) << "the Start menu made for the run goes";
  testutil::resetProduct();
  testutil::removeTree(base);
}
