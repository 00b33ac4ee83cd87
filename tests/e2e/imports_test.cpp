// The setup's image: a 64-bit GUI program for Windows 10 whose import table
// names only libraries that Windows always takes from its own folder, so that
// DLLs planted beside the setup are never loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "testutil.h"

namespace {

struct Image {
  std::vector<unsigned char> bytes;
  const IMAGE_NT_HEADERS64* nt = nullptr;

  explicit Image(const std::string& path) : bytes(testutil::readBytes(path)) {
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return;
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
        size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > bytes.size())
      return;
    nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
  }

  // File offset of a relative virtual address, or 0.
  size_t offset(DWORD rva) const {
    auto* sec = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++sec) {
      DWORD size = std::max(sec->Misc.VirtualSize, sec->SizeOfRawData);
      if (rva >= sec->VirtualAddress && rva < sec->VirtualAddress + size) {
        size_t off = rva - sec->VirtualAddress + sec->PointerToRawData;
        return off < bytes.size() ? off : 0;
      }
    }
    return 0;
  }

  std::string cstr(DWORD rva) const {
    size_t off = offset(rva);
    if (!off) return {};
    const char* p = reinterpret_cast<const char*>(bytes.data() + off);
    return std::string(p, strnlen(p, bytes.size() - off));
  }

  // The import descriptors, one per library, up to the null one.
  std::vector<const IMAGE_IMPORT_DESCRIPTOR*> descriptors() const {
    std::vector<const IMAGE_IMPORT_DESCRIPTOR*> out;
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return out;
    size_t off = offset(dir.VirtualAddress);
    for (; off && off + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= bytes.size(); off += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(bytes.data() + off);
      if (!d->Name) break;
      out.push_back(d);
    }
    return out;
  }

  // The procedures imported by name from each library.
  std::vector<std::string> importedProcedures() const {
    std::vector<std::string> out;
    for (const IMAGE_IMPORT_DESCRIPTOR* d : descriptors()) {
      size_t t = offset(d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk);
      for (; t && t + 8 <= bytes.size(); t += 8) {
        uint64_t entry;
        memcpy(&entry, bytes.data() + t, 8);
        if (!entry) break;
        if (!(entry & IMAGE_ORDINAL_FLAG64)) out.push_back(cstr(static_cast<DWORD>(entry) + 2));
      }
    }
    return out;
  }

  std::vector<std::string> imports() const {
    std::vector<std::string> out;
    for (const IMAGE_IMPORT_DESCRIPTOR* d : descriptors()) out.push_back(cstr(d->Name));
    return out;
  }
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(SetupImage, Headers) {
  Image img(testutil::setupExe());
  ASSERT_NE(img.nt, nullptr);
  EXPECT_EQ(img.nt->Signature, DWORD(IMAGE_NT_SIGNATURE));
  EXPECT_EQ(img.nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(img.nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);  // PE32+
  EXPECT_EQ(img.nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(img.nt->OptionalHeader.MajorSubsystemVersion, 10);
  EXPECT_EQ(img.nt->OptionalHeader.MinorSubsystemVersion, 0);
  EXPECT_EQ(img.nt->FileHeader.TimeDateStamp, 0u) << "no time stamp: the build is reproducible";
}

TEST(SetupImage, ImportsOnlySystemLibraries) {
  const std::set<std::string> allowed = {
      "kernel32.dll", "advapi32.dll", "msvcrt.dll",   "user32.dll",   "gdi32.dll",   "shell32.dll",
      "ole32.dll",    "oleaut32.dll", "combase.dll",  "shlwapi.dll",  "comdlg32.dll", "ws2_32.dll",
      "rpcrt4.dll",   "sechost.dll",  "imagehlp.dll", "setupapi.dll", "normaliz.dll", "psapi.dll",
      "difxapi.dll",  "clbcatq.dll",  "wldap32.dll",  "nsi.dll",      "ntdll.dll"};
  Image img(testutil::setupExe());
  ASSERT_NE(img.nt, nullptr);
  auto names = img.imports();
  ASSERT_FALSE(names.empty());
  for (const std::string& n : names) EXPECT_TRUE(allowed.count(lower(n))) << n << " is not a known system DLL";
  EXPECT_TRUE(std::count(names.begin(), names.end(), "KERNEL32.dll"));
  // No delay-loaded libraries either: those would be searched for at run time.
  EXPECT_EQ(img.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress, 0u);
}

TEST(SetupImage, NoCRuntimeAbort) {
  // Every fatal path ends through Windows' fail-fast: nothing in the setup
  // calls the C runtime's abort, which shows "abnormal program termination"
  // (a message box that would hold an unattended run) and exits with 3.
  for (const std::string& exe : {testutil::setupExe(), testutil::buildDir() + "\\tests\\Rolva-Setup-nodigest.exe"}) {
    Image img(exe);
    ASSERT_NE(img.nt, nullptr) << exe;
    const auto procs = img.importedProcedures();
    ASSERT_TRUE(std::count(procs.begin(), procs.end(), "ExitProcess")) << exe << ": the table was read";
    for (const char* name : {"abort", "_assert", "_wassert", "terminate", "_amsg_exit"})
      EXPECT_FALSE(std::count(procs.begin(), procs.end(), name)) << exe << " imports " << name;
  }
}

TEST(SetupImage, TerminalServerAware) {
  // On a multi-session host Windows gives a program without the flag a
  // per-user Windows folder and compatibility shims.
  for (const std::string& exe : {testutil::setupExe(), testutil::appExe()}) {
    Image img(exe);
    ASSERT_NE(img.nt, nullptr) << exe;
    EXPECT_TRUE(img.nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE) << exe;
  }
}
