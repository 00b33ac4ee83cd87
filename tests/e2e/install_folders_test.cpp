// The folders a silent install of the real Rolva-Setup.exe meets: known
// folders that are one folder, and the folders a failed run made.
#include <gtest/gtest.h>

#include <knownfolders.h>

#include <optional>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* const linkNames[] = {"Rolva.lnk", "Rolva — Админка.lnk"};

int setup(const std::string& args) { return run(q(setupExe()) + " " + args); }

void expectLinks(const std::string& folder, const std::string& dir) {
  ComInit com;
  for (const char* name : linkNames) {
    auto link = readLink(folder + "\\" + name);
    ASSERT_TRUE(link) << name;
    EXPECT_EQ(link->target, dir + "\\Rolva.exe") << name;
  }
}

// A value of HKEY_CURRENT_USER as it stood, put back when the object goes
// (removed when there was none).
class SavedValue {
 public:
  SavedValue(std::string key, std::string name) : key_(std::move(key)), name_(std::move(name)), old_(regGet(key_, name_)) {}
  ~SavedValue() {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win::Utf16(key_), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    if (old_) {
      RegSetValueExW(k, win::Utf16(name_), 0, old_->type, old_->data.data(), DWORD(old_->data.size()));
    } else {
      RegDeleteValueW(k, win::Utf16(name_));
    }
    RegCloseKey(k);
  }
  SavedValue(const SavedValue&) = delete;
  SavedValue& operator=(const SavedValue&) = delete;

 private:
  std::string key_, name_;
  std::optional<RegValue> old_;
};

class InstallFolders : public ::testing::Test {
 protected:
  void SetUp() override { resetProduct(); }
  void TearDown() override { resetProduct(); }
  std::string dir = defaultInstallDir();
};

}  // namespace

// The Start menu's programs folder redirected to the desktop, as Windows'
// folder redirection records it: the two are one folder. The links just
// written there are the Start menu's, not old desktop links, whether
// desktop links are wanted or not; the uninstall removes them.
TEST_F(InstallFolders, StartMenuThatIsTheDesktop) {
  const std::string desktop = desktopDir();
  ASSERT_FALSE(desktop.empty());
  const char* userShell = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  const char* shell = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  SavedValue a(userShell, "Programs"), b(shell, "Programs");
  regSetString(userShell, "Programs", desktop, REG_EXPAND_SZ);
  regSetString(shell, "Programs", desktop);
  ASSERT_EQ(programsDir(), desktop) << "the shell reads the redirection";

  for (const char* args : {"/S /nodesktop", "/S", "/S /nodesktop"}) {
    SCOPED_TRACE(args);
    const size_t mark = logMark();
    ASSERT_EQ(setup(args), 0);
    expectLinks(desktop, dir);
    EXPECT_EQ(logSince(mark).back(), "installed");
  }
  EXPECT_EQ(run(q(dir + "\\uninstall.exe") + " /uninstall /S"), 0);
  EXPECT_TRUE(waitNoMovedUninstaller(15000));
  for (const char* name : linkNames) EXPECT_FALSE(exists(desktop + "\\" + name)) << name;
  EXPECT_EQ(productTraces(dir), std::vector<std::string>{});
}

// A failed run removes every folder it made, parents included, and no
// folder that stood before it: the default folder's root
// (%LOCALAPPDATA%\Programs), the parents of a deep /D=, and the parent made
// before a folder name that cannot be made.
TEST_F(InstallFolders, FailedRunRemovesTheFoldersItMade) {
  const std::string damaged = q(testExe("Rolva-Setup-wrongdigest.exe"));
  const std::string root = knownFolder(FOLDERID_LocalAppData) + "\\Programs";
  if (exists(root)) {
    ASSERT_EQ(list(root), std::vector<std::string>{});
    ASSERT_TRUE(RemoveDirectoryW(win::Utf16(root)));
  }
  EXPECT_EQ(run(damaged + " /S"), 1);
  EXPECT_FALSE(exists(root)) << testing::PrintToString(list(root));
  CreateDirectoryW(win::Utf16(root), nullptr);

  const std::string base = scratchDir("made");
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(base + "\\Apps"), nullptr));
  EXPECT_EQ(run(damaged + " /S " + q("/D=" + base + "\\Apps\\Tools\\new\\Rolva")), 1);
  EXPECT_EQ(list(base), std::vector<std::string>{"Apps"}) << "a folder that stood before stays";
  EXPECT_EQ(list(base + "\\Apps"), std::vector<std::string>{});

  // "inner. " ends in a blank: no program could open such a folder.
  const size_t mark = logMark();
  EXPECT_EQ(setup("/S " + q("/D=" + base + "\\new\\inner. \\Rolva")), 1);
  EXPECT_EQ(logSince(mark).back().rfind("error: не удалось создать папку ", 0), 0u);
  EXPECT_EQ(list(base), std::vector<std::string>{"Apps"});
  EXPECT_FALSE(regKeyExists(uninstallKey));
  removeTree(base);
}

// Installed into its own data folder (%AppData%\Rolva): an uninstall with
// /purge removes the data around the running uninstaller, which goes after
// its exit with the folder; nothing is left and nothing is reported left.
TEST_F(InstallFolders, DataFolderThatIsTheInstallFolder) {
  const std::string data = knownFolder(FOLDERID_RoamingAppData) + "\\Rolva";
  ASSERT_EQ(setup("/S " + q("/D=" + data)), 0);
  writeText(data + "\\settings.ini", "a=1");
  ASSERT_TRUE(CreateDirectoryW(win::Utf16(data + "\\trips"), nullptr));
  writeText(data + "\\trips\\t1.json", "{}");
  const size_t mark = logMark();
  EXPECT_EQ(run(q(data + "\\uninstall.exe") + " /uninstall /S /purge"), 0);
  EXPECT_TRUE(waitNoMovedUninstaller(15000));
  EXPECT_TRUE(waitGone(data, 40000)) << testing::PrintToString(list(data));
  const auto lines = logSince(mark);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("not removed"), std::string::npos) << l;
    EXPECT_EQ(l.find("stays"), std::string::npos) << l;
  }
  EXPECT_EQ(lines.back(), "uninstalled");
  EXPECT_EQ(productTraces(data), std::vector<std::string>{});
}
