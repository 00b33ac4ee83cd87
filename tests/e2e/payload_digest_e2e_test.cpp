// Setups built with a digest that does not fit their payload, and with none.
#include <windows.h>

#include <gtest/gtest.h>

#include "testutil.h"

using testutil::q;

namespace {

const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const char* appPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rolva.exe";

}  // namespace

TEST(SetupDigest, WrongDigestInstallsNothing) {
  testutil::resetProduct();
  testutil::ScopedTemp temp("wrongdigest");
  const std::string dir = temp.dir() + "\\Rolva";
  EXPECT_EQ(testutil::run(q(testutil::testExe("Rolva-Setup-wrongdigest.exe")) + " /S /D=" + dir), 1);
  auto lines = testutil::fileLines(temp.log());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(testutil::message(lines.back()),
            "error: установщик повреждён — скачайте его заново (контрольная сумма не совпала)");
  for (const auto& l : lines) EXPECT_NE(testutil::message(l), "installed");
  // The folder may have been made for the files; nothing went into it.
  EXPECT_TRUE(testutil::list(dir).empty()) << testutil::list(dir).size();
  EXPECT_FALSE(testutil::regKeyExists(uninstallKey));
  EXPECT_FALSE(testutil::regKeyExists(appPathsKey));
  for (const char* link : {"Rolva.lnk", "Rolva — Админка.lnk"}) {
    EXPECT_FALSE(testutil::exists(testutil::programsDir() + "\\" + link)) << link;
    EXPECT_FALSE(testutil::exists(testutil::desktopDir() + "\\" + link)) << link;
  }
  testutil::resetProduct();
}

TEST(SetupDigest, NoDigestInstallsWithoutComparing) {
  testutil::resetProduct();
  testutil::ScopedTemp temp("nodigest");
  const std::string dir = temp.dir() + "\\Rolva";
  EXPECT_EQ(testutil::run(q(testutil::testExe("Rolva-Setup-nodigest.exe")) + " /S /nodesktop /D=" + dir), 0);
  EXPECT_EQ(testutil::readBytes(dir + "\\Rolva.exe"), testutil::readBytes(testutil::appExe()));
  auto lines = testutil::fileLines(temp.log());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(testutil::message(lines.back()), "installed");
  testutil::resetProduct();
}

// Over an installation the program is decoded into Rolva.exe.new before its
// digest is known: a wrong one removes that file and changes nothing else.
TEST(SetupDigest, WrongDigestLeavesAnInstallationAsItWas) {
  testutil::resetProduct();
  ASSERT_EQ(testutil::run(q(testutil::setupExe()) + " /S"), 0);
  const std::string dir = testutil::defaultInstallDir();
  const testutil::FolderState before = testutil::folderState(dir);
  size_t mark = testutil::logMark();
  EXPECT_EQ(testutil::run(q(testutil::testExe("Rolva-Setup-wrongdigest.exe")) + " /S"), 1);
  auto lines = testutil::logSince(mark);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "error: установщик повреждён — скачайте его заново (контрольная сумма не совпала)");
  EXPECT_TRUE(testutil::folderState(dir) == before) << "no Rolva.exe.new left, both files as they were";
  testutil::resetProduct();
}
