// The real Rolva-Setup.exe: its first log line, appended run after run, and a
// log that cannot be opened changing nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "testutil.h"
#include "win/format.h"
#include "win/utf16.h"

using testutil::fileLines;
using testutil::q;
using testutil::ScopedEnv;
using testutil::ScopedTemp;
using testutil::setupExe;

namespace {

const std::regex stamped(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");

// A silent uninstall with nothing installed: the run ends at once with an
// error and touches nothing, which makes it a cheap run for the log.
const std::string quickRun = " /S /uninstall";

// Waits until the file has at least n lines.
bool waitLines(const std::string& path, size_t n, DWORD timeoutMs) {
  return testutil::waitFor([&] { return fileLines(path).size() >= n; }, timeoutMs);
}

}  // namespace

TEST(SetupLog, FirstLineOfEachRunAppended) {
  ScopedTemp temp("e2elog");
  testutil::resetProduct();
  // Run 1: a quick run. Run 2: the same with arguments that need quoting.
  ASSERT_EQ(testutil::run(q(setupExe()) + quickRun), 1);
  auto first = fileLines(temp.log());
  ASSERT_GE(first.size(), 2u);
  ASSERT_EQ(testutil::run(q(setupExe()) + quickRun + R"( "C:\x" "a\"b" Привет "" "two words" /D=C:\Apps\Rolva)"), 1);
  auto lines = fileLines(temp.log());
  ASSERT_EQ(lines.size(), 2 * first.size()) << "the second run appends as many lines as the first wrote";
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(lines[i], first[i]) << "earlier lines stay as they were";
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, stamped)) << l;
  EXPECT_EQ(testutil::message(lines[0]), R"(setup 1.0.0, args ["/S" "/uninstall"])");
  EXPECT_EQ(testutil::message(lines[first.size()]),
            R"(setup 1.0.0, args ["/S" "/uninstall" "C:\\x" "a\"b" "Привет" "" "two words" "/D=C:\\Apps\\Rolva"])");
  EXPECT_EQ(testutil::message(lines.back()).rfind("error: ", 0), 0u) << lines.back();
  EXPECT_GE(lines[first.size()].substr(0, 19), lines[0].substr(0, 19));
  testutil::resetProduct();
}

TEST(SetupLog, NoArguments) {
  // Without switches the setup goes on to ask the user; its first line is
  // written before any dialog, and then the run is stopped.
  ScopedTemp temp("e2enoargs");
  testutil::resetProduct();
  HANDLE proc = testutil::start(q(setupExe()));
  ASSERT_NE(proc, nullptr);
  bool got = waitLines(temp.log(), 1, 20000);
  TerminateProcess(proc, 99);
  WaitForSingleObject(proc, 10000);
  CloseHandle(proc);
  ASSERT_TRUE(got);
  auto lines = fileLines(temp.log());
  EXPECT_TRUE(std::regex_match(lines[0], stamped)) << lines[0];
  EXPECT_EQ(testutil::message(lines[0]), "setup 1.0.0, args []");
  testutil::resetProduct();
}

TEST(SetupLog, NotOpenableChangesNothingElse) {
  ScopedTemp temp("e2enolog");
  testutil::resetProduct();
  // The same quick run's exit code, with the log in place, without a temp
  // folder, and with the log held open without write sharing.
  const int normal = testutil::run(q(setupExe()) + quickRun);
  ASSERT_EQ(normal, 1);
  {
    const std::string missing = temp.dir() + "\\missing";
    ScopedEnv tmp("TMP", missing), tmp2("TEMP", missing);
    EXPECT_EQ(testutil::run(q(setupExe()) + quickRun), normal);
    EXPECT_FALSE(testutil::exists(missing));
  }
  auto before = testutil::readBytes(temp.log());
  HANDLE held = CreateFileW(win::Utf16(temp.log()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(testutil::run(q(setupExe()) + quickRun), normal);
  CloseHandle(held);
  EXPECT_EQ(testutil::readBytes(temp.log()), before);
  EXPECT_EQ(testutil::list(temp.dir()), std::vector<std::string>{"rolva-setup.log"});
  testutil::resetProduct();
}

TEST(SetupCommandLine, FolderWithBlanksAsTheLastSwitch) {
  // Deployment scripts written for other installers pass the folder last and
  // unquoted: it is the rest of the line, blanks as written. Quoted, or
  // followed by another switch, it works as before.
  ScopedTemp temp("e2eblanks");
  const std::string base = testutil::scratchDir("blanks");
  const std::string unquoted = base + "\\Program  Data\\Rolva App", quoted = base + "\\Quoted Apps\\Rolva",
                    middle = base + "\\Middle\\Rolva";
  const struct {
    const char* what;
    std::string dir, switches;
    std::vector<std::string> args;  // as the first log line shows them
  } cases[] = {
      {"unquoted, last", unquoted, "/S /D=" + unquoted, {"/S", "/D=" + unquoted}},
      {"quoted", quoted, "/S /D=\"" + quoted + "\"", {"/S", "/D=" + quoted}},
      {"in the middle, no blanks", middle, "/D=" + middle + " /S /nodesktop", {"/D=" + middle, "/S", "/nodesktop"}},
  };
  for (const auto& c : cases) {
    testutil::resetProduct();
    const size_t before = fileLines(temp.log()).size();
    EXPECT_EQ(testutil::run(q(setupExe()) + " " + c.switches), 0) << c.what;
    EXPECT_TRUE(testutil::exists(c.dir + "\\Rolva.exe")) << c.what;
    EXPECT_TRUE(testutil::exists(c.dir + "\\uninstall.exe")) << c.what;
    const auto lines = fileLines(temp.log());
    ASSERT_GT(lines.size(), before) << c.what;
    EXPECT_EQ(testutil::message(lines[before]), win::format("setup 1.0.0, args %q", c.args))
        << c.what << ": the first line shows the arguments used";
  }
  EXPECT_FALSE(testutil::exists(base + "\\Program")) << "nothing went into the first word";
  testutil::resetProduct();
  testutil::removeTree(base);
}
