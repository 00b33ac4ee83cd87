// The command line.
#pragma once
#include <string>
#include <vector>

namespace setup {

struct options {
  bool silent = false;
  bool uninstall = false;
  bool noDesktop = false;
  bool run = false;
  bool purge = false;
  std::string dir;
};

// The arguments after the program's name, as Windows splits the raw command
// line (CommandLineToArgvW); except that a "/D=" or "/dir=" given unquoted as
// the last switch takes the rest of the line as written, blanks and all:
// "/S /D=C:\Program Data\Rolva" gives "/S" and "/D=C:\Program Data\Rolva".
// It does not when anything from it on is quoted, or when a switch written
// with its "/" or "-" follows it ("/D=C:\x /S" stays two arguments).
std::vector<std::string> commandArgs(const wchar_t* rawCommandLine);

// Never fails: every argument matches one switch or is ignored.
options parseArgs(const std::vector<std::string>& args, const std::string& exePath);

// Equal ignoring case (Unicode simple case folding).
bool equalFold(const std::string& a, const std::string& b);

}  // namespace setup
