#include "options.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "constants.h"
#include "path.h"
#include "win/unicode.h"
#include "win/utf16.h"

namespace setup {

bool equalFold(const std::string& a, const std::string& b) { return win::equalFold(a, b); }

namespace {

// One argument read as a switch: white space trimmed from both ends, the run
// of "/" and "-" before it removed (prefixed says whether there was one),
// split at the first "=" into the lower-cased key and the value.
struct Switch {
  bool prefixed = false;
  std::string key, value;
};

Switch readSwitch(const std::string& arg) {
  Switch sw;
  std::string a = win::trimSpace(arg);
  const size_t body = std::min(a.find_first_not_of("/-"), a.size());
  sw.prefixed = body > 0;
  a.erase(0, body);
  sw.key = a;
  if (size_t eq = a.find('='); eq != std::string::npos) {
    sw.key = a.substr(0, eq);
    sw.value = a.substr(eq + 1);
  }
  sw.key = win::toLower(sw.key);
  return sw;
}

bool isFolderKey(const std::string& key) { return key == "d" || key == "dir"; }

bool isKnownKey(const std::string& key) {
  return key == "s" || key == "q" || key == "silent" || key == "quiet" || key == "uninstall" || key == "nodesktop" ||
         key == "run" || key == "purge" || isFolderKey(key);
}

// One argument of a command line as Windows splits it (CommandLineToArgvW's
// rules), with where it stands in the raw text. The rules look only at
// blanks, tabs, quotes and backslashes, so they read the UTF-8 form alike.
struct RawArg {
  size_t begin = 0, end = 0;
  std::string text;
};

std::vector<RawArg> splitRaw(std::string_view s) {
  std::vector<RawArg> out;
  size_t i = 0;
  // The program's name: up to the next quote when it starts with one, else
  // up to the first blank; no escapes.
  if (i < s.size() && s[i] == '"') {
    size_t close = s.find('"', i + 1);
    i = close == std::string_view::npos ? s.size() : close + 1;
  } else {
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
  }
  out.push_back({0, i, {}});
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  while (i < s.size()) {
    RawArg a;
    a.begin = i;
    int quotes = 0;
    size_t backslashes = 0;
    while (i < s.size()) {
      const char c = s[i];
      if ((c == ' ' || c == '\t') && quotes == 0) break;
      if (c == '"') {
        // 2n backslashes and a quote: n backslashes and a quote that opens
        // or closes; 2n+1: n backslashes and a quote kept.
        a.text.resize(a.text.size() - backslashes / 2);
        if (backslashes % 2 == 0) ++quotes;
        else a.text.back() = '"';
        ++i;
        backslashes = 0;
        // Quotes in a row: every third is kept.
        while (i < s.size() && s[i] == '"') {
          if (++quotes == 3) {
            a.text.push_back('"');
            quotes = 0;
          }
          ++i;
        }
        if (quotes == 2) quotes = 0;
        continue;
      }
      a.text.push_back(c);
      backslashes = c == '\\' ? backslashes + 1 : 0;
      ++i;
    }
    a.end = i;
    out.push_back(std::move(a));
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  return out;
}

}  // namespace

std::vector<std::string> commandArgs(const wchar_t* rawCommandLine) {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(rawCommandLine, &argc);
  if (!argv) return args;
  for (int i = 1; i < argc; ++i) args.push_back(win::fromUtf16(argv[i]));
  LocalFree(argv);

  // Scripts written for other installers give the folder unquoted, and mean
  // the words after it: "/S /D=C:\Program Data\Rolva". Such a "/D=" takes
  // the raw text from where it starts to the end of the last argument before
  // the next one that starts with "/" (a folder name never does) or that is
  // one of the setup's own switches written with "-" (another word that
  // starts with "-" is part of the folder: "Rolva - копия"), blanks as
  // written. Only when the raw line is split here exactly as Windows split
  // it, and nothing of the folder's words is quoted.
  const std::string raw = win::fromUtf16(rawCommandLine);
  const std::vector<RawArg> spans = splitRaw(raw);
  if (spans.size() != args.size() + 1) return args;
  for (size_t i = 0; i < args.size(); ++i)
    if (spans[i + 1].text != args[i]) return args;
  size_t last = args.size();
  for (size_t i = 0; i < args.size(); ++i)
    if (isFolderKey(readSwitch(args[i]).key)) last = i;
  if (last + 1 >= args.size() || readSwitch(args[last]).value.empty()) return args;
  size_t stop = last + 1;  // the first argument that is not the folder's
  for (; stop < args.size(); ++stop) {
    const std::string word = win::trimSpace(args[stop]);
    if (!word.empty() && word[0] == '/') break;
    const Switch sw = readSwitch(args[stop]);
    if (sw.prefixed && isKnownKey(sw.key)) break;
  }
  if (stop == last + 1) return args;
  const size_t begin = spans[last + 1].begin, end = spans[stop].end;
  std::string folder = raw.substr(begin, end - begin);
  if (folder.find('"') != std::string::npos) return args;
  std::vector<std::string> joined;
  for (size_t i = 0; i < last; ++i) joined.push_back(args[i]);
  joined.push_back(std::move(folder));
  for (size_t i = stop; i < args.size(); ++i) joined.push_back(args[i]);
  return joined;
}

options parseArgs(const std::vector<std::string>& args, const std::string& exePath) {
  options o;
  o.uninstall = equalFold(baseName(exePath), std::string(uninstallerName));
  for (const std::string& arg : args) {
    const Switch sw = readSwitch(arg);
    const std::string& key = sw.key;
    if (key == "s" || key == "q" || key == "silent" || key == "quiet") {
      o.silent = true;
    } else if (key == "uninstall") {
      o.uninstall = true;
    } else if (key == "nodesktop") {
      o.noDesktop = true;
    } else if (key == "run") {
      o.run = true;
    } else if (key == "purge") {
      o.purge = true;
    } else if (isFolderKey(key)) {
      const std::string& value = sw.value;
      size_t b = value.find_first_not_of('"');
      o.dir = b == std::string::npos ? std::string() : value.substr(b, value.find_last_not_of('"') - b + 1);
    }
  }
  return o;
}

}  // namespace setup
