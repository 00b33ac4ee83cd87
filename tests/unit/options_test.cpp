#include <gtest/gtest.h>

#include "options.h"

using setup::options;
using setup::parseArgs;

namespace {

struct Case {
  std::vector<std::string> args;
  std::string exePath;
  options want;
};

void expectEq(const options& got, const options& want, const std::string& what) {
  EXPECT_EQ(got.silent, want.silent) << what;
  EXPECT_EQ(got.uninstall, want.uninstall) << what;
  EXPECT_EQ(got.noDesktop, want.noDesktop) << what;
  EXPECT_EQ(got.run, want.run) << what;
  EXPECT_EQ(got.purge, want.purge) << what;
  EXPECT_EQ(got.dir, want.dir) << what;
}

options with(bool silent, bool uninstall, bool noDesktop, bool run, bool purge, std::string dir) {
  return options{silent, uninstall, noDesktop, run, purge, std::move(dir)};
}

const std::string setupExe = "C:\\Downloads\\Rolva-Setup.exe";

}  // namespace

TEST(ParseArgs, Table) {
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
    for (auto& a : c.args) what += "[" + a.substr(0, 40) + "]";
    what += " exe=" + c.exePath;
    expectEq(parseArgs(c.args, c.exePath), c.want, what);
  }
}
