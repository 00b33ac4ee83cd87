// An uninstall entry whose "InstallLocation" was tampered with: the user's
// profile folder, the root of a drive, a relative path. A silent uninstall
// removes only the product's own file names there and deletes no folder that
// holds anything else; files that merely look like the product's survive. A
// location that is not a fully qualified path is not used at all: no file is
// touched, unless the uninstaller runs as uninstall.exe beside the program,
// which then uses its own folder.
// The drive is a Wine drive mapped to a scratch folder, never C:\.
#include <windows.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/format.h"
#include "win/utf16.h"

using testutil::q;

namespace {

const char* const uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
constexpr char drive = 'R';

// Files that are not the product's, though their names come close, and
// folders that hold something, one of them under a name the product uses.
const std::map<std::string, std::string> decoyFiles = {
    {"notes.txt", "user"},
    {"Rolva.exe.txt", "user"},
    {"Rolva.exe.bak", "user"},
    {"rolva.exe.old-user", "user: the product's pattern differs in case"},
    {"xRolva.exe.old", "user"},
    {"Rolva.exe.new.txt", "user"},
    {"uninstall.exe.txt", "user"},
    {"uninstall.ex", "user"},
    {"Rolva\\settings.ini", "user folder named Rolva"},
    {"sub\\Rolva.exe", "a product name one level down"},
    {"sub\\uninstall.exe", "a product name one level down"},
    {"Rolva.exe.old-1\\keep.txt", "a folder under a product name, not empty"},
};
// Files under the product's own names: the uninstall may remove them.
const std::vector<std::string> productNamed = {"Rolva.exe", "uninstall.exe", "Rolva.exe.new", "Rolva.exe.old",
                                               "uninstall.exe.old-3"};

void plant(const std::string& dir) {
  for (const auto& [name, content] : decoyFiles) {
    const std::string path = dir + "\\" + name;
    CreateDirectoryW(win::Utf16(path.substr(0, path.find_last_of('\\'))), nullptr);
    testutil::writeText(path, content);
  }
  for (const std::string& name : productNamed) testutil::writeText(dir + "\\" + name, "product-named decoy");
}

// Every decoy still there with its content.
void expectDecoys(const std::string& dir) {
  EXPECT_TRUE(testutil::exists(dir)) << dir;
  for (const auto& [name, content] : decoyFiles) {
    auto bytes = testutil::readBytes(dir + "\\" + name);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << dir << "\\" << name;
  }
}

void unplant(const std::string& dir) {
  for (const auto& [name, content] : decoyFiles) testutil::removeTree(dir + "\\" + name);
  for (const char* folder : {"Rolva", "sub", "Rolva.exe.old-1"}) testutil::removeTree(dir + "\\" + folder);
  for (const std::string& name : productNamed) testutil::removeTree(dir + "\\" + name);
}

struct TamperCase {
  const char* label;
  std::string location;  // the registered InstallLocation
  std::string cwd;       // the uninstaller's working folder
  std::string target;    // the folder the location denotes, where the decoys lie
  bool fromTarget;       // the uninstaller is "uninstall.exe" inside the target
  bool used;             // the uninstall acts on the target (else it touches no file)
};

class TamperedRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::resetProduct();
    scratch = testutil::scratchDir("tampered");
    CreateDirectoryW(win::Utf16(scratch + "\\cwd"), nullptr);
    CreateDirectoryW(win::Utf16(scratch + "\\cwd\\deep"), nullptr);
    CreateDirectoryW(win::Utf16(scratch + "\\cwd\\deep\\dir"), nullptr);
    rootFolder = testutil::scratchDir("tampered-root");
    CreateDirectoryW(win::Utf16(rootFolder + "\\cwd"), nullptr);
    mapped = testutil::mapDrive(drive, rootFolder);
  }
  void TearDown() override {
    if (mapped) testutil::unmapDrive(drive);
    testutil::removeTree(scratch);
    testutil::removeTree(rootFolder);
    testutil::resetProduct();
  }
  std::string scratch, rootFolder;
  bool mapped = false;
};

}  // namespace

TEST_F(TamperedRegistration, UninstallTouchesOnlyProductFiles) {
  ASSERT_TRUE(mapped) << "drive " << drive << ": could not be mapped to " << rootFolder;
  const std::string root = std::string(1, drive) + ":\\";
  const std::string profile = testutil::knownFolder(FOLDERID_Profile);
  ASSERT_FALSE(profile.empty());
  const std::string cwd = scratch + "\\cwd";
  const std::vector<TamperCase> cases = {
      {"profile folder", profile, scratch, profile, false, true},
      {"profile folder, its own uninstaller", profile, profile, profile, true, true},
      {"drive root", root, scratch, root, false, true},
      {"drive root, its own uninstaller", root, root, root, true, true},
      {"drive without a folder", std::string(1, drive) + ":", scratch, root, false, false},
      {"root of the working drive", "\\", root + "cwd", root, false, false},
      {"dot", ".", cwd, cwd, false, false},
      {"dot, its own uninstaller", ".", cwd, cwd, true, true},
      {"dot dot", "..", cwd, scratch, false, false},
      {"relative folder", "deep\\dir", cwd, cwd + "\\deep\\dir", false, false},
  };
  for (const TamperCase& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::resetProduct();
    plant(c.target);
    // Decoys around the target too: beside it and in the working folder.
    testutil::writeText(c.cwd + "\\cwd-decoy.txt", "user");
    testutil::regSetString(uninstallKey, "DisplayName", "Rolva");
    testutil::regSetString(uninstallKey, "InstallLocation", c.location);

    std::string uninstaller = testutil::setupExe();
    if (c.fromTarget) {
      uninstaller = c.target + "\\uninstall.exe";
      ASSERT_TRUE(testutil::copyFile(testutil::setupExe(), uninstaller));
    }
    const size_t mark = testutil::logMark();
    EXPECT_EQ(testutil::run(q(uninstaller) + " /uninstall /S", c.cwd), 0);
    auto lines = testutil::logSince(mark);
    // What the start-of-run sweep finds of earlier runs is not this case's.
    std::erase_if(lines, [](const std::string& l) { return l.rfind("removed leftover ", 0) == 0; });
    const bool qualified = c.location.size() > 2 && c.location[1] == ':' && c.location[2] == '\\';
    std::vector<std::string> head;
    if (!qualified) head.push_back("install folder ignored: " + win::quote(c.location) + ": not a full path");
    if (c.used) {
      // Its own folder, as Windows names it, when the location is not used.
      head.push_back("uninstall from " + (qualified ? c.location : c.target) + ", with data: false");
    } else {
      // The entry names no folder here: it and the links are all the run
      // may remove.
      head.push_back(
          "not installed on this computer: the entry names no install folder here; only the links and the entry are "
          "removed");
      head.push_back("uninstall without an install folder, with data: false");
    }
    ASSERT_GE(lines.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(head.size())), head);
    if (c.fromTarget) {
      EXPECT_TRUE(testutil::waitGone(uninstaller, 40000)) << "the uninstaller removes itself";
    }

    expectDecoys(c.target);
    if (c.used) {
      EXPECT_FALSE(testutil::exists(c.target + "\\Rolva.exe")) << "the product's own program is removed";
    } else {
      for (const std::string& name : productNamed)
        EXPECT_TRUE(testutil::exists(c.target + "\\" + name)) << "no file is touched: " << name;
    }
    auto left = testutil::readBytes(c.cwd + "\\cwd-decoy.txt");
    EXPECT_EQ(std::string(left.begin(), left.end()), "user");
    EXPECT_TRUE(testutil::exists(scratch + "\\cwd\\deep\\dir")) << "folders are kept";
    EXPECT_TRUE(testutil::exists(profile + "\\AppData"));
    EXPECT_FALSE(testutil::regKeyExists(uninstallKey));
    unplant(c.target);
    testutil::removeTree(c.cwd + "\\cwd-decoy.txt");
  }
}
