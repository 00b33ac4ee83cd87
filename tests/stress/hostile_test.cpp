// The real setup against a hostile machine: links and user files at and
// beside the product's names, data folders that hold links or are links,
// environment variables that hold no full path, programs planted under the
// names of the system programs the setup starts. Every file outside the
// product's own names survives byte for byte, and nothing planted runs.
//
// Wine 8 makes no links of its own: the links here are Unix symbolic links
// (testutil::makeLink), which Wine lists as reparse points when they lead to
// a folder and as plain files when they lead to a file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

// Files with their contents, all of which must survive.
struct Kept {
  std::map<std::string, std::string> files;
  void add(const std::string& path, const std::string& content) {
    for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
      CreateDirectoryW(win::Utf16(path.substr(0, at)), nullptr);
    writeText(path, content);
    files[path] = content;
  }
  void expectIntact(const std::string& when) const {
    for (const auto& [path, content] : files) EXPECT_EQ(literalText(path), content) << when << ": " << path;
  }
};

std::string getenvOr(const char* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(win::Utf16(name), buf, 1024);
  return n && n < 1024 ? win::fromUtf16(std::wstring_view(buf, n)) : std::string();
}

bool logHas(const std::vector<std::string>& lines, const std::string& message) {
  for (const auto& l : lines)
    if (l == message) return true;
  return false;
}

}  // namespace

// Install, update and /uninstall /S /purge over a tree laid out by someone
// who wants the setup to write or delete the user's files.
TEST(HostileInput, TreeThroughInstallUpdateAndPurge) {
  resetProduct();
  const std::string base = scratchDir("hostile");
  const std::string outside = base + "\\outside", dir = base + "\\app";
  Kept kept;
  kept.add(outside + "\\victim.txt", "the user's file");
  kept.add(outside + "\\program.exe", "the user's program");
  kept.add(outside + "\\deep\\deeper.txt", "another of the user's files");
  kept.add(outside + "\\x\\sibling.txt", "behind the link named \"x \"");
  // User files named like the setup's side files.
  for (const char* name : {"Rolva.exe.old notes.txt", "Rolva.exe.older", "Rolva.exe.old-", "Rolva.exe.old-1a",
                           "uninstall.exe.old.txt", "uninstall.exe.old-x", "Rolva.exe.new.txt"})
    kept.add(dir + "\\" + std::string(name), std::string("user file ") + name);

  // Hard links at each product name and each ".new" name. (Symbolic links
  // cannot be shown here under Wine 8: it lists a link to a file as a plain
  // file, and it renames and deletes what a link points at instead of the
  // link; tests/unit shows a link to a folder at the product's name.)
  const auto plantNew = [&] {
    ASSERT_TRUE(CreateHardLinkW(win::Utf16(dir + "\\Rolva.exe.new"), win::Utf16(outside + "\\program.exe"), nullptr));
    ASSERT_TRUE(CreateHardLinkW(win::Utf16(dir + "\\uninstall.exe.new"), win::Utf16(outside + "\\deep\\deeper.txt"),
                                nullptr));
  };
  ASSERT_TRUE(CreateHardLinkW(win::Utf16(dir + "\\Rolva.exe"), win::Utf16(outside + "\\x\\sibling.txt"), nullptr));
  ASSERT_TRUE(CreateHardLinkW(win::Utf16(dir + "\\uninstall.exe"), win::Utf16(outside + "\\victim.txt"), nullptr));
  plantNew();

  // The data folders: one holds links with ordinary names and with names
  // that Windows rewrites ("x " beside a real "x"), a hard link and the
  // product's own data; the other is itself a link.
  const std::string roaming = base + "\\roaming", local = base + "\\local";
  ScopedEnv appData("AppData", roaming), localAppData("LocalAppData", local);
  const std::string data = roaming + "\\Rolva";
  kept.add(roaming + "\\other.txt", "beside the data folder");
  CreateDirectoryW(win::Utf16(data), nullptr);
  CreateDirectoryW(win::Utf16(data + "\\x"), nullptr);
  writeText(data + "\\x\\own.txt", "the product's data");
  for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
           {"link", outside}, {" ", outside}, {"...", outside + "\\deep"}, {"x ", outside + "\\x"}})
    ASSERT_TRUE(makeLink(data + "\\" + name, target)) << "\"" << name << "\"";
  ASSERT_TRUE(CreateHardLinkW(win::Utf16(data + "\\hard.txt"), win::Utf16(outside + "\\victim.txt"), nullptr));
  CreateDirectoryW(win::Utf16(local), nullptr);
  ASSERT_TRUE(makeLink(local + "\\Rolva", outside));

  ASSERT_EQ(run(q(setupExe()) + " /S " + q("/D=" + dir)), 0);
  kept.expectIntact("install");
  EXPECT_EQ(installFaults(dir), std::vector<std::string>{});

  // An update, with the hard links planted again at the ".new" names.
  plantNew();
  ASSERT_EQ(run(q(setupExe()) + " /S"), 0);
  kept.expectIntact("update");
  EXPECT_EQ(installFaults(dir), std::vector<std::string>{});

  // Leftovers the setup itself would have made go with the uninstall.
  const std::vector<std::string> leftovers = {"Rolva.exe.old-7", "uninstall.exe.old-1734567890123456789"};
  for (const std::string& name : leftovers) writeText(dir + "\\" + name, "a leftover");
  ASSERT_EQ(run(q(setupExe()) + " /uninstall /S /purge"), 0);
  kept.expectIntact("uninstall");
  for (const std::string& name : leftovers) EXPECT_FALSE(literalExists(dir + "\\" + name)) << name;
  // What is left in the folder: the user's files, and the links that were
  // planted at the product's names where Wine cannot remove a link (it
  // would delete what the link points at; the setup leaves such a link).
  for (const std::string& name : list(dir)) {
    const DWORD attr = GetFileAttributesW(win::Utf16("\\\\?\\" + dir + "\\" + name));
    EXPECT_TRUE(kept.files.count(dir + "\\" + name) || (attr & FILE_ATTRIBUTE_REPARSE_POINT)) << name;
  }
  EXPECT_FALSE(literalExists(data + "\\x\\own.txt")) << "the product's data goes";
  EXPECT_FALSE(literalExists(data + "\\hard.txt"));
  removeTree(base);
  resetProduct();
}

// /uninstall /S /purge with variables that name no full path: the data
// folder they would name relative to the current folder or drive is kept,
// the log says why, and the run succeeds.
TEST(HostileInput, VariablesThatAreNoFullPath) {
  const std::string base = scratchDir("hostile-env");
  const std::string cwd = base + "\\cwd", dir = base + "\\app";
  CreateDirectoryW(win::Utf16(cwd), nullptr);
  wchar_t sysRoot[MAX_PATH];
  GetWindowsDirectoryW(sysRoot, MAX_PATH);
  const std::string driveRoot = win::fromUtf16(sysRoot).substr(0, 3);
  Kept kept;
  for (const std::string& folder : {cwd, cwd + "\\sub\\dir", driveRoot.substr(0, 2)})
    kept.add(folder + "\\Rolva\\keep.txt", "what a relative variable would name");
  struct Row {
    const char* var;
    const char* value;
  };
  const std::vector<Row> rows = {
      {"AppData", "."},         {"AppData", "C:"},       {"AppData", "\\"},      {"AppData", "sub\\dir"},
      {"AppData", ""},          {"LocalAppData", "."},   {"LocalAppData", "C:"}, {"LocalAppData", "\\"},
      {"LocalAppData", "sub\\dir"}, {"LocalAppData", ""}, {"TEMP", "."},         {"TEMP", "sub\\dir"},
      {"TEMP", "C:"},
      {"SystemRoot", ""},       {"SystemRoot", "."},     {"SystemRoot", "sub"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.var) + "=" + r.value);
    resetProduct();
    seedInstallation(dir);
    const size_t mark = logMark();
    int code;
    {
      // Both data variables hold a full path that does not exist, but for
      // the row's own variable.
      ScopedEnv appData("AppData", base + "\\none-roaming"), localAppData("LocalAppData", base + "\\none-local");
      ScopedEnv row(r.var, r.value);
      // TMP comes first: a temporary-folder row sets both.
      ScopedEnv tmp("TMP", std::string(r.var) == "TEMP" ? r.value : getenvOr("TMP"));
      code = run(q(dir + "\\uninstall.exe") + " /uninstall /S /purge", cwd);
    }
    EXPECT_EQ(code, 0);
    kept.expectIntact("uninstall");
    EXPECT_TRUE(waitGone(dir, 40000)) << "the uninstaller goes after its exit";
    const std::string var = r.var;
    if ((var == "AppData" || var == "LocalAppData") && *r.value) {
      const std::string expect = "data folder skipped: %" + var + "% is not a full path (\"" +
                                 [&] {
                                   std::string v;
                                   for (char c : std::string(r.value)) v += c == '\\' ? std::string("\\\\") : std::string(1, c);
                                   return v;
                                 }() +
                                 "\")";
      EXPECT_TRUE(logHas(logSince(mark), expect)) << expect;
    }
  }
  EXPECT_EQ(list(cwd), (std::vector<std::string>{"Rolva", "sub"})) << "nothing was written to the current folder";
  removeTree(base);
  removeTree(driveRoot + "Rolva");
  resetProduct();
}

// A "ping" and a "cmd" of each executable extension planted in the
// temporary folder and in the current folder: the uninstaller's deletion
// after exit runs none of them.
TEST(HostileInput, PlantedPrograms) {
  const std::string base = scratchDir("hostile-planted");
  const std::string cwd = base + "\\cwd", dir = base + "\\app";
  CreateDirectoryW(win::Utf16(cwd), nullptr);
  for (const char* ext : {".com", ".exe", ".bat", ".cmd"}) {
    for (bool inTemp : {true, false}) {
      SCOPED_TRACE(std::string(ext) + (inTemp ? " in %TEMP%" : " in the current folder"));
      ScopedTemp temp("hostile-planted-temp");
      const std::string where = inTemp ? temp.dir() : cwd;
      const std::string ext_(ext);
      for (const char* name : {"ping", "cmd"}) {
        const std::string planted = where + "\\" + name + ext_;
        if (ext_ == ".bat" || ext_ == ".cmd")
          writeText(planted, "@echo ran> \"%~f0.ran\"\r\n");
        else
          ASSERT_TRUE(copyFile(testExe("marker.exe"), planted));
      }
      resetProduct();
      seedInstallation(dir);
      ASSERT_EQ(run(q(dir + "\\uninstall.exe") + " /uninstall /S", cwd), 0);
      EXPECT_TRUE(waitGone(dir, 40000));
      EXPECT_TRUE(waitNoMovedUninstaller(40000)) << "the moved uninstaller is deleted all the same";
      for (const std::string& folder : {temp.dir(), cwd})
        for (const std::string& n : list(folder))
          EXPECT_TRUE(n.size() < 4 || n.compare(n.size() - 4, 4, ".ran") != 0) << folder << "\\" << n << " ran";
      for (const char* name : {"ping", "cmd"}) DeleteFileW(win::Utf16(where + "\\" + name + ext_));
      removeTree(temp.dir());
    }
  }
  removeTree(base);
  resetProduct();
}
