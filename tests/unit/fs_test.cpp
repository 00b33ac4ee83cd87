// Which entry a path names: one file under its long, short, relative and
// second names, and the 128-bit ids where the file system gives them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fs.h"
#include "testutil.h"
#include "win/procs.h"
#include "win/utf16.h"

using namespace testutil;
using setup::sameFile;

namespace {

class FileIdentity : public ::testing::Test {
 protected:
  void SetUp() override { dir = scratchDir("identity"); }
  void TearDown() override { removeTree(dir); }
  std::string dir;
};

}  // namespace

TEST_F(FileIdentity, SameFile) {
  std::string a = dir + "\\Long File Name.exe";
  writeText(a, "a");
  writeText(dir + "\\other.exe", "a");
  wchar_t shortName[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(win::Utf16(a), shortName, MAX_PATH), 0u);
  ASSERT_TRUE(CreateHardLinkW(win::Utf16(dir + "\\hard.exe"), win::Utf16(a), nullptr));
  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  SetCurrentDirectoryW(win::Utf16(dir));

  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {a, a, true},
      {a, upper, true},
      {a, win::fromUtf16(shortName), true},
      {a, "Long File Name.exe", true},
      {a, dir + "\\hard.exe", true},
      {a, dir + "\\other.exe", false},
      {a, dir + "\\missing.exe", false},
      {dir + "\\missing.exe", dir + "\\missing.exe", false},
      {"", a, false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameFile(c.a, c.b), c.want) << c.a << " | " << c.b;
  SetCurrentDirectoryW(cwd);
}

namespace {

// FileIdInfo through the procedure table: not answered (as by a file system
// without 128-bit ids), or answered from the file's 64-bit index in one of
// the ways below.
enum class IdInfo { refused, indexInHighHalf, oneIdForAll, volumeFromIndex };
IdInfo idInfo = IdInfo::refused;

BOOL WINAPI fakeByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID out, DWORD size) {
  BY_HANDLE_FILE_INFORMATION real;
  if (cls != FileIdInfo || size < sizeof(FILE_ID_INFO) || idInfo == IdInfo::refused ||
      !GetFileInformationByHandle(h, &real)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t index = uint64_t(real.nFileIndexHigh) << 32 | real.nFileIndexLow;
  auto* info = static_cast<FILE_ID_INFO*>(out);
  *info = {};
  info->VolumeSerialNumber = idInfo == IdInfo::volumeFromIndex ? index : 7;
  // The low half alike for every file, as 64-bit indexes may be on ReFS.
  const uint64_t halves[2] = {0x1111, idInfo == IdInfo::indexInHighHalf ? index : 0x2222};
  memcpy(info->FileId.Identifier, halves, sizeof halves);
  return TRUE;
}

}  // namespace

TEST_F(FileIdentity, SameFileByItsLongId) {
  const std::string a = dir + "\\Long File Name.exe", other = dir + "\\other.exe";
  writeText(a, "a");
  writeText(other, "a");
  wchar_t shortName[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(win::Utf16(a), shortName, MAX_PATH), 0u);
  const struct {
    IdInfo mode;
    std::string b;
    bool want;
  } cases[] = {
      {IdInfo::refused, win::fromUtf16(shortName), true},  // the 64-bit index decides
      {IdInfo::refused, other, false},
      {IdInfo::indexInHighHalf, win::fromUtf16(shortName), true},
      {IdInfo::indexInHighHalf, other, false},  // equal low halves do not make one file
      {IdInfo::oneIdForAll, other, true},       // the 128-bit id decides, not the index
      {IdInfo::volumeFromIndex, other, false},  // and the volume with it
  };
  win::Preset(win::procs::GetFileInformationByHandleEx, reinterpret_cast<void*>(&fakeByHandleEx));
  for (const auto& c : cases) {
    idInfo = c.mode;
    EXPECT_EQ(sameFile(a, c.b), c.want) << int(c.mode) << " " << c.b;
  }
  win::Preset(win::procs::GetFileInformationByHandleEx, nullptr);
}

namespace {

int identityReads = 0;
BOOL WINAPI countingIdReads(HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, LPVOID out, DWORD size) {
  if (cls == FileIdInfo) ++identityReads;
  return GetFileInformationByHandleEx(h, cls, out, size);
}

}  // namespace

// Folders are told apart by path, then by file index: only those whose
// indexes match have their identities read (under Wine each read asks the
// mount manager for the volume's serial number).
TEST_F(FileIdentity, DistinctFoldersReadIdentitiesOnlyWhereIndexesMatch) {
  const std::string a = dir + "\\Long Folder Name", b = dir + "\\other", c = dir + "\\third";
  for (const std::string& f : {a, b, c}) ASSERT_TRUE(CreateDirectoryW(win::Utf16(f), nullptr)) << f;
  wchar_t shortName[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(win::Utf16(a), shortName, MAX_PATH), 0u);
  const std::string aShort = win::fromUtf16(shortName);
  ASSERT_NE(aShort, a);
  win::Preset(win::procs::GetFileInformationByHandleEx, reinterpret_cast<void*>(&countingIdReads));
  const struct {
    std::vector<std::string> in, want;
    int reads;
  } cases[] = {
      {{a, b, c}, {a, b, c}, 0},
      {{a, "", b, a}, {a, b}, 0},   // the same path again: no file is asked
      {{a, b, aShort}, {a, b}, 2},  // one folder by two paths: both identities
  };
  for (const auto& t : cases) {
    identityReads = 0;
    EXPECT_EQ(setup::distinctFolders(t.in), t.want);
    EXPECT_EQ(identityReads, t.reads) << t.in.size() << " folders";
  }
  win::Preset(win::procs::GetFileInformationByHandleEx, nullptr);
}
