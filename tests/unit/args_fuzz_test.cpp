// Generated command lines through parseArgs, checked against a plain model of
// the switch rules: whatever the arguments, parsing never fails, a switch
// only ever sets its flag, and the last "d"/"dir" wins.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "options.h"
#include "win/utf16.h"

namespace {

using u16 = std::u16string;

// Both the model's trimming and the generator's padding draw on this table, so a blank added here
// is at once generated and expected to be trimmed.
const char16_t spaces[] = {u' ', u'\t', u'\n', u'\r', 0x0B, 0x0C, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                           0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
// Look like blanks, but are not white space: they keep an argument from matching.
const char16_t nonSpaces[] = {0x200B, 0xFEFF, 0x180E};

bool isSpace(char16_t c) {
  for (char16_t s : spaces)
    if (s == c) return true;
  return false;
}

// Folds ASCII capitals and the two other characters whose lower case is taken as an ASCII letter.
// Every key is plain ASCII, so any other letter can stay as it is: it matches no switch in either
// case.
char16_t lowerModel(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 32;
  if (c == 0x212A) return u'k';  // KELVIN SIGN
  if (c == 0x0130) return u'i';  // LATIN CAPITAL LETTER I WITH DOT ABOVE
  return c;
}

// The model: what one argument does to the options.
void model(const u16& arg, setup::options& o) {
  // Blanks go first, then any mix of "/" and "-", so " /-/s " becomes "s". The order matters: a
  // blank after the prefix is not trimmed, and "/ s" stays " s", which is no switch.
  size_t b = 0, e = arg.size();
  while (b < e && isSpace(arg[b])) ++b;
  while (e > b && isSpace(arg[e - 1])) --e;
  while (b < e && (arg[b] == u'/' || arg[b] == u'-')) ++b;
  u16 a = arg.substr(b, e - b), key = a, value;
  // Only the first "=" splits: "dir=a=b" has the value "a=b". With no "=" the value stays empty,
  // so a bare "/d" clears a folder given earlier. Only the key is lowered; the value keeps its
  // case.
  if (size_t eq = a.find(u'='); eq != u16::npos) key = a.substr(0, eq), value = a.substr(eq + 1);
  for (auto& c : key) c = lowerModel(c);
  // A value on a flag is ignored: "/s=0" still sets silent.
  if (key == u"s" || key == u"q" || key == u"silent" || key == u"quiet") o.silent = true;
  else if (key == u"uninstall") o.uninstall = true;
  else if (key == u"nodesktop") o.noDesktop = true;
  else if (key == u"run") o.run = true;
  else if (key == u"purge") o.purge = true;
  else if (key == u"d" || key == u"dir") {
    // Quotes come off the ends only, however many there are; one inside the folder stays. A value
    // made of nothing but quotes ends up empty.
    size_t vb = 0, ve = value.size();
    while (vb < ve && value[vb] == u'"') ++vb;
    while (ve > vb && value[ve - 1] == u'"') --ve;
    u16 v = value.substr(vb, ve - vb);
    // The same conversion that the test applies to the arguments, so a lone surrogate is expected
    // in the form parseArgs receives it.
    o.dir = win::fromUtf16(std::wstring(v.begin(), v.end()));
  }
}

struct Gen {
  // The fixed seed repeats the same cases on each run, so the round number in a failure message
  // finds the case again. Adding or reordering a draw changes the cases after it.
  std::mt19937 rng{20261216};
  // Gives 0 to n - 1; n must not be 0, or n - 1 wraps round.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return pick(100) < size_t(percent); }

  u16 word(const char* w) {
    u16 out;
    for (const char* p = w; *p; ++p) {
      char16_t c = static_cast<char16_t>(*p);
      if (chance(40)) c = static_cast<char16_t>(std::toupper(*p));
      if (*p == 'k' && chance(20)) c = 0x212A;
      if (*p == 'i' && chance(20)) c = 0x0130;
      out.push_back(c);
    }
    return out;
  }
  u16 pad() {
    u16 out;
    for (size_t n = pick(3); n; --n) out.push_back(chance(85) ? spaces[pick(std::size(spaces))] : nonSpaces[pick(std::size(nonSpaces))]);
    return out;
  }
  // Up to four pieces run together, so quotes, "=" and "/" land at the ends as well as inside, and
  // "%PATH%" must come through unexpanded.
  u16 value() {
    static const char16_t pieces[][12] = {u"C:\\Apps", u"\\Rolva", u" ", u"\"", u"=", u"Папка", u"%PATH%", u"&^!", u"..", u"/"};
    u16 out;
    for (size_t n = pick(5); n; --n) {
      if (chance(10)) out.push_back(static_cast<char16_t>(0xD800 + pick(0x800)));  // lone surrogate
      else out += pieces[pick(std::size(pieces))];
    }
    return out;
  }
  u16 arg() {
    // The second row holds near misses, such as "uninstal" and "dirs", which must set nothing: a
    // match by prefix would show up here.
    static const char* keys[] = {"s", "q", "silent", "quiet", "uninstall", "nodesktop", "run", "purge", "d", "dir",
                                 "sl", "silently", "nodesk", "dir_x", "?", "", "x", "dirs", "uninstal", "Ш"};
    static const char* prefixes[] = {"", "/", "-", "--", "/-/", "-/", "//", "---"};
    if (chance(5)) {  // pure noise
      u16 out;
      // Units from 1 to 0xFFFE, never a NUL.
      for (size_t n = pick(12); n; --n) out.push_back(static_cast<char16_t>(1 + pick(0xFFFE)));
      return out;
    }
    u16 out = pad();
    for (const char* p = prefixes[pick(std::size(prefixes))]; *p; ++p) out.push_back(static_cast<char16_t>(*p));
    out += word(keys[pick(std::size(keys))]);
    // "s =x" has the key "s ", which matches nothing; with no "=" after it, the blank is trimmed
    // as padding.
    if (chance(8)) out.push_back(u' ');  // a blank before "=" spoils the key
    if (chance(45)) out += u"=" + value();
    return out + pad();
  }
};

}  // namespace

TEST(ParseArgsFuzz, GeneratedArgumentsFollowTheRules) {
  Gen g;
  const char* exes[] = {"C:\\Downloads\\Rolva-Setup.exe", "C:\\Apps\\Rolva\\uninstall.exe", ""};
  for (int round = 0; round < 100000; ++round) {
    std::vector<u16> raw;
    for (size_t n = g.pick(6); n; --n) raw.push_back(g.arg());
    std::vector<std::string> args;
    for (const u16& a : raw) args.push_back(win::fromUtf16(std::wstring(a.begin(), a.end())));
    const std::string exe = exes[g.pick(std::size(exes))];

    setup::options want;
    // Being run as uninstall.exe sets the flag before any argument is read, and no switch clears
    // it.
    want.uninstall = exe.find("uninstall.exe") != std::string::npos;
    for (const u16& a : raw) model(a, want);
    setup::options got = setup::parseArgs(args, exe);

    bool same = got.silent == want.silent && got.uninstall == want.uninstall && got.noDesktop == want.noDesktop &&
                got.run == want.run && got.purge == want.purge && got.dir == want.dir;
    if (!same) {
      std::string shown;
      for (auto& a : args) shown += "[" + a + "]";
      ADD_FAILURE() << "round " << round << ": " << shown << " dir got [" << got.dir << "] want [" << want.dir << "]"
                    << " silent " << got.silent << "/" << want.silent << " uninstall " << got.uninstall << "/"
                    << want.uninstall << " noDesktop " << got.noDesktop << "/" << want.noDesktop << " run " << got.run
                    << "/" << want.run << " purge " << got.purge << "/" << want.purge;
      return;
    }
  }
}

// Generated raw command lines (blanks, tabs, quotes, backslashes, switches):
// commandArgs gives Windows' own split, or that split with the arguments
// from the last unquoted "/D=" up to the next word that starts with "/" (or
// a switch of the setup's written with "-") joined back into the raw text
// they came from.
TEST(CommandArgsFuzz, WindowsSplitOrTheRawFolder) {
  std::mt19937 rng(18);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  static const wchar_t* pieces[] = {L" ", L"  ", L"\t", L"\"", L"\\", L"\\\\", L"/S", L"/D=", L"/dir=", L"-d=",
                                    L"C:", L"\\Program", L"Data", L"x", L"=", L"/run", L"-Beta", L"Папка", L"/NCRC", L"-s"};
  for (int round = 0; round < 20000; ++round) {
    // The pieces follow the program name directly: until a blank is drawn they may stick to it,
    // and the loop below skips them with argv[0].
    std::wstring raw = pick(2) ? L"\"C:\\Down loads\\Rolva-Setup.exe\"" : L"Rolva-Setup.exe";
    for (size_t n = pick(12); n; --n) raw += pieces[pick(std::size(pieces))];
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(raw.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> split;
    for (int i = 1; i < argc; ++i) split.push_back(win::fromUtf16(argv[i]));
    LocalFree(argv);

    const std::vector<std::string> got = setup::commandArgs(raw.c_str());
    if (got == split) continue;
    const std::string line = win::fromUtf16(raw);
    const std::string shown = "round " + std::to_string(round) + ": [" + line + "]";
    ASSERT_FALSE(got.empty()) << shown;
    // Joining must shorten the list. This also keeps split[k] in range in the loop below.
    ASSERT_LT(got.size(), split.size()) << shown;
    // One argument stands for several: the same before and after it.
    size_t k = 0;
    while (k < got.size() && got[k] == split[k]) ++k;
    ASSERT_LT(k, got.size()) << shown;
    // Split into "/S", "/D=C:", "x", "/run" and got as "/S", "/D=C: x", "/run": k is 1, after is 1
    // and joined is 4 - 1 - 1 = 2.
    const size_t after = got.size() - k - 1, joined = split.size() - after - k;
    EXPECT_TRUE(std::equal(got.begin() + k + 1, got.end(), split.end() - after)) << shown;
    const std::string& folder = got[k];
    EXPECT_EQ(folder.find('"'), std::string::npos) << shown;
    EXPECT_EQ(folder.rfind(split[k], 0), 0u) << shown << " starts as the folder switch";
    EXPECT_NE(line.find(folder), std::string::npos) << shown << " is raw text of the line";
    for (size_t i = k + 1; i < k + joined; ++i) {
      // An empty argument reads as NUL here, so it may be part of the folder.
      EXPECT_NE(split[i][0], '/') << shown << " a word with \"/\" ends the folder";
      EXPECT_NE(split[i], "-s") << shown << " a switch with \"-\" ends the folder";
    }
    if (HasFailure()) return;
  }
}
