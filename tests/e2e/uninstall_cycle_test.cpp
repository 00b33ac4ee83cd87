// A whole life of the product for one user, checked as data: clean ->
// install -> update -> uninstall -> clean. Each state is a table of files and
// registry values that must exist (with their content) or must not exist.
#include <windows.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

const std::string uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const std::string appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";

// One row: a file (name empty) or a registry value. want empty: must not
// exist. The name "<key>" stands for the key itself. For files, want is "=payload", "=setup", "*" (any content), or a
// text; for values, "sz:TEXT" or "dword:N".
struct Row {
  std::string where;  // file path, or registry key
  std::optional<std::string> name;
  std::optional<std::string> want;
};

std::string describe(const Row& r) { return r.where + (r.name ? " [" + *r.name + "]" : ""); }

void check(const std::string& state, const std::vector<Row>& rows) {
  SCOPED_TRACE(state);
  for (const Row& r : rows) {
    if (!r.name) {  // a file or folder
      if (!r.want) {
        EXPECT_FALSE(exists(r.where)) << describe(r) << " must not exist";
        continue;
      }
      ASSERT_TRUE(exists(r.where)) << describe(r) << " must exist";
      if (*r.want == "*") continue;
      auto bytes = readBytes(r.where);
      if (*r.want == "=payload") EXPECT_TRUE(bytes == readBytes(appExe())) << describe(r);
      else if (*r.want == "=setup") EXPECT_TRUE(bytes == readBytes(setupExe())) << describe(r);
      else EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *r.want) << describe(r);
      continue;
    }
    if (*r.name == "<key>") {  // the key itself
      EXPECT_EQ(regKeyExists(r.where), r.want.has_value()) << describe(r);
      continue;
    }
    auto v = regGet(r.where, *r.name);
    if (!r.want) {
      EXPECT_FALSE(v) << describe(r) << " must not exist";
      continue;
    }
    ASSERT_TRUE(v) << describe(r) << " must exist";
    if (r.want->rfind("sz:", 0) == 0) {
      EXPECT_EQ(v->type, DWORD(REG_SZ)) << describe(r);
      EXPECT_EQ(v->text(), r.want->substr(3)) << describe(r);
    } else {
      EXPECT_EQ(v->type, DWORD(REG_DWORD)) << describe(r);
      EXPECT_EQ(std::to_string(v->dword()), r.want->substr(6)) << describe(r);
    }
  }
}

std::vector<Row> links(const std::optional<std::string>& want) {
  std::vector<Row> rows;
  for (const std::string& folder : {programsDir(), desktopDir()})
    for (const char* n : {"Rolva.lnk", "Rolva — Админка.lnk"}) rows.push_back({folder + "\\" + n, {}, want});
  return rows;
}

std::vector<Row> cleanState(const std::string& dir) {
  std::vector<Row> rows = {
      {dir, {}, {}},
      {uninstallKey, "<key>", {}},
      {appPathsKey, "<key>", {}},
      {uninstallKey, "DisplayName", {}},
      {uninstallKey, "InstallLocation", {}},
      {appPathsKey, "", {}},
      {appPathsKey, "Path", {}},
      {knownFolder(FOLDERID_RoamingAppData) + "\\Rolva", {}, {}},
      {knownFolder(FOLDERID_LocalAppData) + "\\Rolva", {}, {}},
  };
  for (const Row& r : links({})) rows.push_back(r);
  return rows;
}

std::vector<Row> installedState(const std::string& dir, const std::string& version) {
  const std::string program = dir + "\\Rolva.exe", uninstaller = dir + "\\uninstall.exe";
  std::vector<Row> rows = {
      {uninstallKey, "<key>", "*"},
      {appPathsKey, "<key>", "*"},
      {program, {}, "=payload"},
      {uninstaller, {}, "=setup"},
      {program + ".new", {}, {}},
      {program + ".old", {}, {}},
      {uninstaller + ".new", {}, {}},
      {uninstaller + ".old", {}, {}},
      {uninstallKey, "DisplayName", "sz:Rolva"},
      {uninstallKey, "Publisher", "sz:Rolva"},
      {uninstallKey, "DisplayVersion", "sz:" + version},
      {uninstallKey, "DisplayIcon", "sz:\"" + program + "\",0"},
      {uninstallKey, "InstallLocation", "sz:" + dir},
      {uninstallKey, "UninstallString", "sz:\"" + uninstaller + "\" /uninstall"},
      {uninstallKey, "QuietUninstallString", "sz:\"" + uninstaller + "\" /uninstall /S"},
      {uninstallKey, "InstallDate", "sz:" + localDate()},
      {uninstallKey, "NoModify", "dword:1"},
      {uninstallKey, "NoRepair", "dword:1"},
      {uninstallKey, "EstimatedSize", "dword:" + std::to_string(readBytes(appExe()).size() / 1024 + 64)},
      {appPathsKey, "", "sz:" + program},
      {appPathsKey, "Path", "sz:" + dir},
  };
  for (const Row& r : links("*")) rows.push_back(r);
  return rows;
}

}  // namespace

TEST(UninstallCycle, CleanInstallUpdateUninstallClean) {
  resetProduct();
  const std::string dir = defaultInstallDir();
  check("clean", cleanState(dir));

  ASSERT_EQ(run(q(setupExe()) + " /S"), 0);
  check("installed", installedState(dir, "1.0.0"));
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));

  // An older version in place, in use, with the user's data beside it.
  regSetString(uninstallKey, "DisplayVersion", "0.9.0");
  regSetString(uninstallKey, "InstallDate", "20200101");
  for (const std::string& d : {knownFolder(FOLDERID_RoamingAppData) + "\\Rolva",
                               knownFolder(FOLDERID_LocalAppData) + "\\Rolva"}) {
    CreateDirectoryW(win::Utf16(d).c_str(), nullptr);
    writeText(d + "\\settings.ini", "a=1");
  }
  {
    Child running = startFakeApp("/class=RolvaAppWindow");
    ASSERT_TRUE(running);
    ASSERT_EQ(run(q(setupExe()) + " /S"), 0);
    EXPECT_TRUE(running.exited(5000)) << "the running copy was asked to close";
  }
  check("updated", installedState(dir, "1.0.0"));
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));

  auto command = regGet(uninstallKey, "QuietUninstallString");
  ASSERT_TRUE(command);
  ASSERT_EQ(run(command->text() + " /purge"), 0);
  // The uninstaller has moved itself out of the folder; it is deleted in the
  // temp folder once it has exited.
  check("uninstalled", cleanState(dir));
  EXPECT_TRUE(waitNoMovedUninstaller(15000)) << "the uninstaller is still in the temp folder";
  check("clean again", cleanState(dir));
  resetProduct();
}
