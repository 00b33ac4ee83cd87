// Two silent installs started together, into the same folder: both succeed
// or one of them fails with a clear error; the installation is complete
// afterwards, and the shared log holds whole lines only.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

using testutil::Child;
using testutil::q;

namespace {

// Every line either run may write, whole: the stamp, one message, nothing
// after it.
const std::regex wholeLine(
    R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
    R"((setup 1\.0\.0, args \[.*\]|install to .+, desktop shortcuts: (true|false)|closing the running program \(Rolva(App|Admin)Window\)|)"
    R"(Start menu shortcut .+: .+|desktop shortcut .+: .+|installed|error: .+|)"
    R"(waiting for another run of the setup to end \(Global\\Rolva\.Setup\.Run\.S-[0-9-]+\)))");
const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
// The failures an install reports, each a sentence of its own with a cause.
const std::regex clearError(
    R"(error: (не удалось создать папку .+|не удалось записать .+|не удалось прочитать установщик|)"
    R"(не удалось записать программу удаления|не удалось добавить программу в список приложений Windows): .+)");

}  // namespace

TEST(TwoSetupsAtOnce, SameFolder) {
  testutil::ScopedTemp temp("twosetups");
  testutil::resetProduct();
  const std::string dir = testutil::defaultInstallDir();
  size_t seen = 0;
  int overlaps = 0;
  // A first install by both, then updates over the installation.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child a(testutil::start(q(testutil::setupExe()) + " /S"));
    Child b(testutil::start(q(testutil::setupExe()) + " /S " + q("/D=" + dir)));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a.exited(60000) && b.exited(60000));
    DWORD codes[2] = {99, 99};
    GetExitCodeProcess(a.handle(), &codes[0]);
    GetExitCodeProcess(b.handle(), &codes[1]);
    int ok = 0, failed = 0;
    for (DWORD c : codes) {
      EXPECT_TRUE(c == 0 || c == 1) << c;
      ok += c == 0;
      failed += c == 1;
    }
    EXPECT_GE(ok, 1) << "at least one of the two installs succeeds";

    auto lines = testutil::fileLines(temp.log());
    std::vector<std::string> round_lines(lines.begin() + static_cast<long>(seen), lines.end());
    seen = lines.size();
    int installed = 0, errors = 0, starts = 0;
    bool overlapped = false;  // both had started before either ended
    for (const std::string& l : round_lines) {
      EXPECT_TRUE(std::regex_match(l, wholeLine)) << "not a whole line: " << l;
      EXPECT_EQ(std::distance(std::sregex_iterator(l.begin(), l.end(), stamp), std::sregex_iterator()), 1)
          << "two lines in one: " << l;
      const std::string m = testutil::message(l);
      installed += m == "installed";
      starts += m.rfind("setup 1.0.0, args ", 0) == 0;
      if (starts == 2 && installed == 0 && errors == 0) overlapped = true;
      if (m.rfind("error: ", 0) == 0) {
        ++errors;
        EXPECT_TRUE(std::regex_match(m, clearError)) << m;
      }
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(installed, ok) << "one \"installed\" line per successful run";
    EXPECT_EQ(errors, failed) << "one error line per failed run";

    EXPECT_EQ(testutil::installFaults(dir), std::vector<std::string>{});
    for (const std::string& name : testutil::list(dir)) EXPECT_TRUE(testutil::productFileName(name)) << name;
    overlaps += overlapped;
    if (failed) std::cout << "round " << round << ": " << round_lines.back() << std::endl;
  }
  std::cout << overlaps << " of 4 rounds ran both setups at the same time" << std::endl;
  EXPECT_EQ(testutil::run(q(testutil::setupExe()) + " /uninstall /S"), 0);
  EXPECT_EQ(testutil::productTraces(dir), std::vector<std::string>{});
  testutil::resetProduct();
}
