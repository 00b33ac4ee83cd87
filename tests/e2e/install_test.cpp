// The silent install of the real Rolva-Setup.exe: files, links, registration,
// log, and updates over a running copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";

struct LinkRow {
  const char* name;
  const char* args;
  const char* description;
  int iconIndex;
};
const LinkRow linkTable[] = {
    {"Rolva.lnk", "", "Rolva — такси, где цену за километр ставит водитель: пассажир и водитель", 0},
    {"Rolva — Админка.lnk", "--admin", "Rolva — Админка: водители, поездки, расчёты и правила", 1},
};

int setup(const std::string& args, const std::string& cwd = "") { return run(q(setupExe()) + " " + args, cwd); }

std::string localDate() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[16];
  snprintf(buf, sizeof buf, "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
  return buf;
}

void expectLinks(const std::string& folder, const std::string& dir) {
  ComInit com;
  for (const LinkRow& row : linkTable) {
    SCOPED_TRACE(folder + "\\" + row.name);
    auto link = readLink(folder + "\\" + row.name);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, dir + "\\Rolva.exe");
    EXPECT_EQ(link->arguments, row.args);
    EXPECT_EQ(link->workingDir, dir);
    EXPECT_EQ(link->description, row.description);
    EXPECT_EQ(link->iconPath, dir + "\\Rolva.exe");
    EXPECT_EQ(link->iconIndex, row.iconIndex);
  }
}

void expectNoLinks(const std::string& folder) {
  for (const LinkRow& row : linkTable) EXPECT_FALSE(exists(folder + "\\" + row.name)) << row.name;
}

void expectString(const char* key, const char* name, const std::string& want) {
  auto v = regGet(key, name);
  ASSERT_TRUE(v) << name;
  EXPECT_EQ(v->type, DWORD(REG_SZ)) << name;
  EXPECT_EQ(v->text(), want) << name;
  EXPECT_EQ(v->data.size(), (win::Utf16(want).size() + 1) * 2) << name << ": one terminating NUL";
}

void expectDword(const char* name, uint32_t want) {
  auto v = regGet(uninstallKey, name);
  ASSERT_TRUE(v) << name;
  EXPECT_EQ(v->type, DWORD(REG_DWORD)) << name;
  EXPECT_EQ(v->data.size(), 4u) << name;
  EXPECT_EQ(v->dword(), want) << name;
}

void expectRegistration(const std::string& dir) {
  const std::string program = dir + "\\Rolva.exe", uninstaller = dir + "\\uninstall.exe";
  expectString(uninstallKey, "DisplayName", "Rolva");
  expectString(uninstallKey, "Publisher", "Rolva");
  expectString(uninstallKey, "DisplayVersion", "1.0.0");
  expectString(uninstallKey, "DisplayIcon", "\"" + program + "\",0");
  expectString(uninstallKey, "InstallLocation", dir);
  expectString(uninstallKey, "UninstallString", "\"" + uninstaller + "\" /uninstall");
  expectString(uninstallKey, "QuietUninstallString", "\"" + uninstaller + "\" /uninstall /S");
  expectString(uninstallKey, "InstallDate", localDate());
  expectDword("NoModify", 1);
  expectDword("NoRepair", 1);
  expectDword("EstimatedSize", static_cast<uint32_t>(readBytes(appExe()).size() / 1024 + 64));
  expectString(appPathsKey, "", program);
  expectString(appPathsKey, "Path", dir);
}

// Program equal to the payload, uninstaller equal to the setup.
void expectFiles(const std::string& dir) {
  auto program = readBytes(dir + "\\Rolva.exe");
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(program == readBytes(appExe())) << "Rolva.exe differs from the payload program";
  EXPECT_TRUE(readBytes(dir + "\\uninstall.exe") == readBytes(setupExe())) << "uninstall.exe differs from the setup";
}

std::vector<std::string> installLines(const std::string& args, const std::string& dir, bool desktop) {
  return {"setup 1.0.0, args " + args, "install to " + dir + ", desktop shortcuts: " + (desktop ? "true" : "false")};
}

class SilentInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProduct();
    dir = defaultInstallDir();
  }
  void TearDown() override { resetProduct(); }
  std::string dir;
};

uint64_t ticks() { return GetTickCount64(); }

}  // namespace

TEST_F(SilentInstall, CleanProfile) {
  size_t mark = logMark();
  ASSERT_EQ(setup("/S"), 0);

  expectFiles(dir);
  EXPECT_EQ(list(dir), (std::vector<std::string>{"Rolva.exe", "uninstall.exe"}));
  expectLinks(programsDir(), dir);
  expectLinks(desktopDir(), dir);
  expectRegistration(dir);
  auto want = installLines("[\"/S\"]", dir, true);
  want.push_back("installed");
  EXPECT_EQ(logSince(mark), want);
  EXPECT_FALSE(FindWindowW(L"RolvaAppWindow", nullptr)) << "a silent install without /run starts nothing";
}
