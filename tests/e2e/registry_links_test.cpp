// Registry links at and inside the product's keys, and an App Paths key
// that cannot be removed, against the real setup: another program's key that
// a link leads to comes out byte for byte as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "win/error.h"

using namespace testutil;

namespace {

const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";
const char* victimKey = "Software\\RolvaTest-victim";

int setup(const std::string& args) { return run(q(setupExe()) + " " + args); }

std::vector<std::string> messagesSince(size_t mark) { return logSince(mark); }

bool has(const std::vector<std::string>& lines, const std::string& want) {
  for (const std::string& l : lines)
    if (l == want) return true;
  return false;
}

class RegistryLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProduct();
    dir = scratchDir("reglinks") + "\\Rolva";
    ASSERT_NO_FATAL_FAILURE(makeVictim());
  }
  // Another program's key: values (among them names we write) and a
  // subkey of its own.
  void makeVictim() {
    regDeleteTree(victimKey);
    regSetString(victimKey, "DisplayName", "Another program");
    regSetString(victimKey, "InstallLocation", "C:\\Other");
    regSetString(victimKey, "", "C:\\Other\\other.exe");
    regSetDword(victimKey, "NoModify", 0);
    regSetString(std::string(victimKey) + "\\Sub", "Note", "a subkey of its own");
    victim = registryKeyState(victimKey);
    ASSERT_EQ(victim.size(), 6u);
  }
  void TearDown() override {
    resetProduct();
    regDeleteTree(victimKey);
    removeTree(dir);
  }
  std::string dir;
  State victim;
};

}  // namespace

// A link at the name of one of our keys: the install removes it as a link,
// writes its own key, and says so in the log; the uninstall then removes
// that key. What the link led to is never written or removed.
TEST_F(RegistryLinks, AtOurKeyIsRemovedAsALinkByTheInstall) {
  for (const char* key : {uninstallKey, appPathsKey}) {
    SCOPED_TRACE(key);
    resetProduct();
    ASSERT_NO_FATAL_FAILURE(makeVictim());
    ASSERT_TRUE(regMakeLink(key, victimKey));
    const std::string target = regLinkTarget(key);
    ASSERT_FALSE(target.empty());

    const size_t mark = logMark();
    ASSERT_EQ(setup("/S " + q("/D=" + dir)), 0);
    EXPECT_EQ(registryKeyState(victimKey), victim) << "written through the link";
    EXPECT_EQ(regLinkTarget(key), "") << "the link still stands";
    const std::vector<std::string> lines = messagesSince(mark);
    EXPECT_TRUE(has(lines, "registry link removed: HKEY_CURRENT_USER\\" + std::string(key) + " (it led to " + target +
                               ")"));
    EXPECT_TRUE(has(lines, "installed"));
    auto location = regGet(uninstallKey, "InstallLocation");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->text(), dir);
    auto program = regGet(appPathsKey, "");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->text(), dir + "\\Rolva.exe");

    ASSERT_EQ(setup("/uninstall /S"), 0);
    EXPECT_EQ(registryKeyState(victimKey), victim) << "removed through the link";
    EXPECT_FALSE(regEntryExists(uninstallKey));
    EXPECT_FALSE(regEntryExists(appPathsKey));
  }
}

// A failed install leaves what it found: the link at our key's name stands
// again as it stood, and what it leads to is untouched. (The install fails
// at its first registry value, in the fault-injection build of the setup.)
TEST_F(RegistryLinks, AtOurKeyStandsAgainAfterAFailedInstall) {
  ScopedSetupExe faultsSetup(testExe("Rolva-Setup-faults.exe"));
  const std::string report = scratchDir("reglinks-report") + "\\calls.txt";
  ASSERT_TRUE(regMakeLink(uninstallKey, victimKey));
  const std::string target = regLinkTarget(uninstallKey);
  int n = 0;
  {
    ScopedEnv where("ROLVA_FAULT_REPORT", report);
    ASSERT_EQ(setup("/S " + q("/D=" + dir)), 0);
    for (const std::string& line : fileLines(report))
      if (line.find(" RegSetValueExW ") != std::string::npos) {
        n = std::atoi(line.c_str());
        break;
      }
    ASSERT_NE(n, 0) << "no registry value written";
  }
  resetProduct();
  ASSERT_TRUE(regMakeLink(uninstallKey, victimKey));
  {
    ScopedEnv fault("ROLVA_FAULT", "fail:" + std::to_string(n) + ":5");
    EXPECT_EQ(setup("/S " + q("/D=" + dir)), 1);
  }
  EXPECT_EQ(regLinkTarget(uninstallKey), target) << "the link is not back";
  EXPECT_EQ(registryKeyState(victimKey), victim);
  EXPECT_FALSE(regEntryExists(appPathsKey));
  EXPECT_FALSE(exists(dir + "\\Rolva.exe"));
  removeTree(report);
}

// A link at the uninstall entry's name is no registration: an uninstall
// finds nothing to remove and reads nothing through it.
TEST_F(RegistryLinks, AtTheEntryIsNoRegistration) {
  ASSERT_TRUE(regMakeLink(uninstallKey, victimKey));
  const size_t mark = logMark();
  EXPECT_EQ(setup("/uninstall /S"), 1);
  EXPECT_TRUE(has(messagesSince(mark), "error: Rolva не установлен для этого пользователя"));
  EXPECT_EQ(registryKeyState(victimKey), victim);
  EXPECT_FALSE(regLinkTarget(uninstallKey).empty()) << "not ours to remove";
}

// Links inside our keys: the uninstall removes each as a link, then our
// keys, and what they led to stays.
TEST_F(RegistryLinks, InsideOurKeysAreRemovedAsLinksByTheUninstall) {
  ASSERT_EQ(setup("/S " + q("/D=" + dir)), 0);
  for (const std::string& link : {std::string(uninstallKey) + "\\Extensions", std::string(appPathsKey) + "\\Extra",
                                  std::string(uninstallKey) + "\\Sub\\Deeper"}) {
    regSetString(link.substr(0, link.rfind('\\')), "Kept", "a value");
    ASSERT_TRUE(regMakeLink(link, victimKey)) << link;
  }
  const size_t mark = logMark();
  ASSERT_EQ(setup("/uninstall /S"), 0);
  EXPECT_TRUE(has(messagesSince(mark), "uninstalled"));
  EXPECT_EQ(registryKeyState(victimKey), victim) << "removed through a link";
  EXPECT_FALSE(regEntryExists(uninstallKey)) << "our entry still stands";
  EXPECT_FALSE(regEntryExists(appPathsKey));
  EXPECT_FALSE(exists(dir + "\\Rolva.exe"));
}

// App Paths is a convenience on the uninstall as on the install: a key that
// cannot be removed (here its removal fails with "access denied" in the
// fault-injection build of the setup) is logged, and the uninstall goes on
// and succeeds.
TEST_F(RegistryLinks, AppPathsThatCannotBeRemovedIsLoggedAndTheUninstallGoesOn) {
  ScopedSetupExe faultsSetup(testExe("Rolva-Setup-faults.exe"));
  const std::string report = scratchDir("reglinks-report") + "\\calls.txt";
  // Which changing call removes App Paths: counted in one whole uninstall.
  int n = 0;
  {
    ASSERT_EQ(setup("/S " + q("/D=" + dir)), 0);
    ScopedEnv where("ROLVA_FAULT_REPORT", report);
    ASSERT_EQ(setup("/uninstall /S"), 0);
    for (const std::string& line : fileLines(report)) {
      const size_t a = line.find(' '), b = line.find(' ', a + 1);
      const std::string call = line.substr(a + 1, b - a - 1), what = line.substr(b + 1);
      const std::string tail = "App Paths\\Rolva.exe";
      if (call.find("Delete") != std::string::npos && what.size() >= tail.size() &&
          what.compare(what.size() - tail.size(), tail.size(), tail) == 0) {
        n = std::atoi(line.c_str());
        break;
      }
    }
    ASSERT_NE(n, 0) << "no call removed App Paths";
  }

  ASSERT_EQ(setup("/S " + q("/D=" + dir)), 0);
  const size_t mark = logMark();
  {
    ScopedEnv fault("ROLVA_FAULT", "fail:" + std::to_string(n) + ":5");
    EXPECT_EQ(setup("/uninstall /S"), 0);
  }
  const std::vector<std::string> lines = messagesSince(mark);
  EXPECT_TRUE(has(lines, "App Paths entry not removed: " + win::systemMessage(ERROR_ACCESS_DENIED)));
  EXPECT_TRUE(has(lines, "uninstalled"));
  EXPECT_FALSE(regEntryExists(uninstallKey));
  EXPECT_FALSE(exists(dir + "\\Rolva.exe"));
  auto program = regGet(appPathsKey, "");
  ASSERT_TRUE(program) << "App Paths was removed after all: the fault missed it";
  EXPECT_EQ(program->text(), dir + "\\Rolva.exe");
  removeTree(report);
}
