/*
 * Checks how the words of a command line and the executable's path turn into an options value. One
 * test gives parseArgs words that are already split and compares the six fields with a table. The
 * other starts a step earlier: it gives commandArgs a raw UTF-16 line, compares the words that
 * come back, then passes those same words to parseArgs and compares the folder. The rows share no
 * state, and the checks are non-fatal, so one failing row does not hide the next.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "options.h"
#include "win/utf16.h"

using setup::options;
using setup::parseArgs;

namespace {

struct Case {
  // Words without the program's name, as UTF-8 bytes. They need not be valid UTF-8: "/D=\xFF\xFE"
  // must give back the same two bytes as the folder.
  std::vector<std::string> args;
  std::string exePath;
  // An empty {} means default options. It also covers a folder taken back: "/D=C:\x" followed by
  // "/dir" or "/D=" wants no folder, since the last folder switch wins even without a value.
  options want;
};

// Compares field by field so that a failure names the field. A field added to options needs a line
// here too, or a wrong value in it passes unnoticed.
void expectEq(const options& got, const options& want, const std::string& what) {
  EXPECT_EQ(got.silent, want.silent) << what;
  EXPECT_EQ(got.uninstall, want.uninstall) << what;
  EXPECT_EQ(got.noDesktop, want.noDesktop) << what;
  EXPECT_EQ(got.run, want.run) << what;
  EXPECT_EQ(got.purge, want.purge) << what;
  // Blanks count here: "/D=  C:\x" keeps its two leading blanks, while "/D=C:\x  " loses the
  // trailing ones.
  EXPECT_EQ(got.dir, want.dir) << what;
}

// Five bools in a row are filled by position, so a swapped pair still compiles and tests another
// switch: true in fourth place is run, in fifth place purge.
options with(bool silent, bool uninstall, bool noDesktop, bool run, bool purge, std::string dir) {
  return options{silent, uninstall, noDesktop, run, purge, std::move(dir)};
}

// The name is not uninstall.exe, so in rows with this path uninstall can come only from a switch.
const std::string setupExe = "C:\\Downloads\\Rolva-Setup.exe";

}  // namespace

TEST(ParseArgs, Table) {
  // A \x escape takes in every hex digit after it. The escapes here are followed by another
  // escape, a non-hex character or the end of the literal; before 0-9 or A-F in either case, split
  // the literal in two.
  const Case cases[] = {
      {{}, setupExe, {}},
      {{}, "C:\\Apps\\Rolva\\uninstall.exe", with(false, true, false, false, false, "")},
      {{}, "C:\\Apps\\Rolva\\UNINSTALL.EXE", with(false, true, false, false, false, "")},
      {{}, "uninstall.exe", with(false, true, false, false, false, "")},
      {{}, "C:uninstall.exe", with(false, true, false, false, false, "")},
      {{}, "", {}},
      {{"/S"}, setupExe, with(true, false, false, false, false, "")},
      {{"-s"}, setupExe, with(true, false, false, false, false, "")},
      {{"--SILENT"}, setupExe, with(true, false, false, false, false, "")},
      {{"Quiet"}, setupExe, with(true, false, false, false, false, "")},
      {{"/q"}, setupExe, with(true, false, false, false, false, "")},
      {{"silent"}, setupExe, with(true, false, false, false, false, "")},
      {{"/-/silent"}, setupExe, with(true, false, false, false, false, "")},
      {{"/silent=0"}, setupExe, with(true, false, false, false, false, "")},
      {{"/run=no"}, setupExe, with(false, false, false, true, false, "")},
      {{"/uninstall", "/purge"}, setupExe, with(false, true, false, false, true, "")},
      {{"/nodesktop", "/run"}, setupExe, with(false, false, true, true, false, "")},
      {{"/D=C:\\Apps\\Rolva"}, setupExe, with(false, false, false, false, false, "C:\\Apps\\Rolva")},
      {{"--dir=C:\\Apps\\Rolva"}, setupExe, with(false, false, false, false, false, "C:\\Apps\\Rolva")},
      {{"/D=\"C:\\Apps\\Rolva\""}, setupExe, with(false, false, false, false, false, "C:\\Apps\\Rolva")},
      {{"/dir=C:\\a=b"}, setupExe, with(false, false, false, false, false, "C:\\a=b")},
      {{"/dir = C:\\x"}, setupExe, {}},
      {{"/D=C:\\x", "/dir"}, setupExe, {}},
      {{"/D=C:\\x", "/D="}, setupExe, {}},
      {{"/D=C:\\x", "/D=C:\\y"}, setupExe, with(false, false, false, false, false, "C:\\y")},
      {{"/D=C:\\My", "Apps"}, setupExe, with(false, false, false, false, false, "C:\\My")},
      {{"  /S\t"}, setupExe, with(true, false, false, false, false, "")},
      {{"\xC2\xA0/S\xE3\x80\x80"}, setupExe, with(true, false, false, false, false, "")},
      {{"/D=C:\\Папка\\Rolva"}, setupExe, with(false, false, false, false, false, "C:\\Папка\\Rolva")},
      {{"/sl", "/silently", "/nodesk", "/DIR_X=1", "/?"}, setupExe, {}},
      {{"", "   ", "/", "--", "-/-"}, setupExe, {}},
      {{std::string(100000, 'x'), "/Ш", "/ы=1"}, setupExe, {}},
      {{"/uninstall"}, setupExe, with(false, true, false, false, false, "")},
      {{"/S", "/uninstall", "/purge"}, "C:\\Apps\\Rolva\\uninstall.exe", with(true, true, false, false, true, "")},
      {{"/D=C:\\x"}, "C:\\Apps\\Rolva\\uninstall.exe", with(false, true, false, false, false, "C:\\x")},
      // The name test: last element after "\", "/" or a drive prefix; simple case folding.
      {{}, "C:/Apps/uninstall.exe", with(false, true, false, false, false, "")},
      {{}, "C:\\Apps\\uninstall.exe\\", {}},
      {{}, "C:\\uninstall.exe\\Rolva-Setup.exe", {}},
      {{}, "C:\\Apps\\uninstall.exe.bak", {}},
      {{}, "C:\\Apps\\Uninstall.Exe", with(false, true, false, false, false, "")},
      {{}, "C:\\Apps\\unin\xC5\xBFtall.exe", with(false, true, false, false, false, "")},   // long s folds to s
      {{}, "C:\\Apps\\un\xC4\xB1nstall.exe", {}},                                           // dotless i does not
      {{}, "C:\\Apps\\UN\xC4\xB0NSTALL.EXE", {}},                                           // nor dotted capital I
      // Prefixes, case and white space.
      {{"--uninstall"}, setupExe, with(false, true, false, false, false, "")},
      {{"NoDesktop", "RUN", "-Purge"}, setupExe, with(false, false, true, true, true, "")},
      {{"\x0b\xC2\x85/q\xE2\x80\xA8"}, setupExe, with(true, false, false, false, false, "")},  // VT, NEL, line separator
      {{"\xE2\x80\x8B/S"}, setupExe, {}},        // zero-width space is no white space
      {{"\xE2\x80\x94S"}, setupExe, {}},         // an em dash is no prefix
      {{"/S\xC4\xB0LENT"}, setupExe, with(true, false, false, false, false, "")},     // capital I with dot lower-cases to i
      {{"/NODES\xE2\x84\xAATOP"}, setupExe, with(false, false, true, false, false, "")},  // Kelvin sign lower-cases to k
      {{"/\xC5\xBF"}, setupExe, {}},             // long s stays long s
      {{"/ S"}, setupExe, {}},
      {{"/S /run"}, setupExe, {}},
      // Values of "d" and "dir".
      {{"/D=  C:\\x"}, setupExe, with(false, false, false, false, false, "  C:\\x")},
      {{"/D=C:\\x  "}, setupExe, with(false, false, false, false, false, "C:\\x")},
      {{"/D=\"\"C:\\x\"\"\""}, setupExe, with(false, false, false, false, false, "C:\\x")},
      {{"/D=\"C:\\x"}, setupExe, with(false, false, false, false, false, "C:\\x")},
      {{"/D=C:\\a\"b"}, setupExe, with(false, false, false, false, false, "C:\\a\"b")},
      {{"/D=\"\"\""}, setupExe, {}},
      {{"/D=\" C:\\x \""}, setupExe, with(false, false, false, false, false, " C:\\x ")},
      {{"/DIR==x"}, setupExe, with(false, false, false, false, false, "=x")},
      {{"d=relative\\path"}, setupExe, with(false, false, false, false, false, "relative\\path")},
      {{"/D=\\\\server\\share\\Rolva"}, setupExe, with(false, false, false, false, false, "\\\\server\\share\\Rolva")},
      {{"/D=" + std::string(40000, 'y')}, setupExe, with(false, false, false, false, false, std::string(40000, 'y'))},
      {{"/D=\xFF\xFE"}, setupExe, with(false, false, false, false, false, "\xFF\xFE")},
  };
  for (const Case& c : cases) {
    std::string what;
    // Brackets keep word limits visible: one word "/S /run" prints as [/S /run], two words as
    // [/S][/run]. The cut at 40 bytes keeps the words of 40000 and 100000 characters out of the
    // message; parseArgs still gets them whole.
    for (auto& a : c.args) what += "[" + a.substr(0, 40) + "]";
    // Several rows have no words and differ only in the path.
    what += " exe=" + c.exePath;
    expectEq(parseArgs(c.args, c.exePath), c.want, what);
  }
}

// The command line as the driver reads it: Windows' splitting, except that an
// unquoted "/D=" as the last switch keeps the rest of the line, as scripts
// written for other installers pass it.
TEST(CommandArgs, FolderSwitchAtTheEnd) {
  using V = std::vector<std::string>;
  const struct {
    // Starts with the program's own name, which must not appear in args; an empty line gives no
    // words.
    const wchar_t* raw;
    V args;
    // Use "" for no folder, not a null pointer, because it is compared with a string.
    const char* dir;
  } cases[] = {
      {LR"("C:\Downloads\Rolva-Setup.exe" /S /D=C:\Program Data\Rolva)", {"/S", R"(/D=C:\Program Data\Rolva)"},
       R"(C:\Program Data\Rolva)"},
      {LR"(Rolva-Setup.exe /S /D="C:\Program Data\Rolva")", {"/S", R"(/D=C:\Program Data\Rolva)"},
       R"(C:\Program Data\Rolva)"},
      {LR"(Rolva-Setup.exe /S "/D=C:\Program Data\Rolva")", {"/S", R"(/D=C:\Program Data\Rolva)"},
       R"(C:\Program Data\Rolva)"},
      {LR"(Rolva-Setup.exe /D=C:\Apps\Rolva /S /nodesktop)", {R"(/D=C:\Apps\Rolva)", "/S", "/nodesktop"},
       R"(C:\Apps\Rolva)"},
      {LR"(Rolva-Setup.exe /S /dir=C:\My Apps\Rolva)", {"/S", R"(/dir=C:\My Apps\Rolva)"}, R"(C:\My Apps\Rolva)"},
      {LR"(Rolva-Setup.exe /s /d=c:\my apps\rolva)", {"/s", R"(/d=c:\my apps\rolva)"}, R"(c:\my apps\rolva)"},
      {LR"(Rolva-Setup.exe /S /D=C:\Two  Blanks\ Rolva   )", {"/S", R"(/D=C:\Two  Blanks\ Rolva)"},
       R"(C:\Two  Blanks\ Rolva)"},
      {L"Rolva-Setup.exe /S\t/D=C:\\Tab\tRolva", {"/S", "/D=C:\\Tab\tRolva"}, "C:\\Tab\tRolva"},
      {LR"(Rolva-Setup.exe --DIR=C:\Program Files\Rolva -Beta)", {R"(--DIR=C:\Program Files\Rolva -Beta)"},
       R"(C:\Program Files\Rolva -Beta)"},
      {LR"(Rolva-Setup.exe /D=C:\Apps\Rolva)", {R"(/D=C:\Apps\Rolva)"}, R"(C:\Apps\Rolva)"},
      {LR"(Rolva-Setup.exe /D=C:\x /D=C:\Program Data\Rolva)", {R"(/D=C:\x)", R"(/D=C:\Program Data\Rolva)"},
       R"(C:\Program Data\Rolva)"},
      // A word that starts with "/", or a switch of the setup's written
      // with "-", ends the folder; any other word that starts with "-" is
      // part of it.
      {LR"(Rolva-Setup.exe /D=C:\Program Data\Rolva /S)", {R"(/D=C:\Program Data\Rolva)", "/S"},
       R"(C:\Program Data\Rolva)"},
      {LR"(Rolva-Setup.exe /S /D=C:\Apps\Rolva /NCRC)", {"/S", R"(/D=C:\Apps\Rolva)", "/NCRC"}, R"(C:\Apps\Rolva)"},
      {LR"(Rolva-Setup.exe /S /D=C:\My Apps\Rolva /NCRC /run x)",
       {"/S", R"(/D=C:\My Apps\Rolva)", "/NCRC", "/run", "x"}, R"(C:\My Apps\Rolva)"},
      {LR"(Rolva-Setup.exe /D=C:\Apps\Rolva -s)", {R"(/D=C:\Apps\Rolva)", "-s"}, R"(C:\Apps\Rolva)"},
      {LR"(Rolva-Setup.exe /D=C:\Apps\Rolva -x)", {R"(/D=C:\Apps\Rolva -x)"}, R"(C:\Apps\Rolva -x)"},
      // Quoted further on: Windows' split stands.
      {LR"(Rolva-Setup.exe /D=C:\Program Data "Rolva")", {R"(/D=C:\Program)", "Data", "Rolva"}, R"(C:\Program)"},
      {LR"(Rolva-Setup.exe /D= C:\x)", {"/D=", R"(C:\x)"}, ""},
      {LR"(Rolva-Setup.exe /S C:\x y)", {"/S", R"(C:\x)", "y"}, ""},
      {LR"(Rolva-Setup.exe)", {}, ""},
      {L"", {}, ""},
  };
  for (const auto& c : cases) {
    const std::string what = win::fromUtf16(c.raw);
    const V got = setup::commandArgs(c.raw);
    EXPECT_EQ(got, c.args) << what;
    // Takes the words just produced, not the expected ones, so the folder is checked through both
    // steps. In "/D= C:\x" the switch has an empty value and the next word is no switch, so the
    // folder stays empty.
    EXPECT_EQ(parseArgs(got, setupExe).dir, c.dir) << what;
  }
}
