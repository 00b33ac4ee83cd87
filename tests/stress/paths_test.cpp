// Install folders given through /D= that are long or odd: longer than 260
// characters (refused before anything changes: the shell could use neither
// the links nor the uninstall entry); with blanks, Cyrillic letters, guillemets, "&", "^", "!" and
// "%...%"; ending in dots and blanks. Install, update and the uninstall that
// the registration names touch the product's files only: a file beside the
// folder and a folder named as a %- or !-expansion of its name survive.
//
// Windows (and Wine) drop the dots and blanks at the end of a path's last
// element, so "Rolva. . " installs into "Rolva"; blanks at the end of the
// whole argument are trimmed before that. An element in the middle that ends
// in a dot or blank names a folder that cannot be made: the install stops
// with its clear message.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using testutil::q;

namespace {

const char* const uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";

struct PathCase {
  const char* label;
  std::string given;      // below the scratch folder, as passed to /D=
  std::string installed;  // the folder the user gets; empty when the install must stop
  bool tooLong = false;   // stops for its length, not for a folder that cannot be made
};

std::string longFolder() {
  std::string p;
  for (int i = 0; i < 7; ++i) p += "Очень длинная папка установки " + std::to_string(i) + "\\";
  return p + "Rolva";
}

std::string envValue(const char* name) {
  wchar_t buf[512] = {};
  DWORD n = GetEnvironmentVariableW(win::Utf16(name), buf, 512);
  return n && n < 512 ? win::fromUtf16(buf) : "";
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::string parentOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Creates a folder with its missing parents, however long the path.
bool makeDirs(const std::string& path) {
  if (testutil::exists(path)) return true;
  if (path.find('\\') != std::string::npos && !makeDirs(parentOf(path))) return false;
  return CreateDirectoryW(win::Utf16(path), nullptr) != 0;
}

// The files under root (not the folders), by path relative to root.
void allFiles(const std::string& root, const std::string& rel, std::set<std::string>& out) {
  for (const std::string& name : testutil::list(root + rel)) {
    const std::string path = rel + "\\" + name;
    DWORD attr = GetFileAttributesW(win::Utf16(root + path));
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
      allFiles(root, path, out);
    else
      out.insert(path);
  }
}
std::set<std::string> allFiles(const std::string& root) {
  std::set<std::string> out;
  allFiles(root, "", out);
  return out;
}

// Each decoy with the content it was given.
void expectDecoys(const std::string& base, const std::map<std::string, std::string>& decoys) {
  for (const auto& [path, content] : decoys) {
    auto bytes = testutil::readBytes(base + path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << path;
  }
}

bool logHas(const std::vector<std::string>& lines, const std::string& message) {
  for (const auto& l : lines)
    if (l == message) return true;
  return false;
}

}  // namespace

TEST(OddInstallFolders, InstallUpdateUninstall) {
  const std::string user = envValue("USERNAME");
  ASSERT_FALSE(user.empty());
  const std::string odd = "a b & c ^ d\\Жёлтый «Rolva» %USERNAME% !USERNAME! 100% x";
  const std::vector<PathCase> cases = {
      {"long", longFolder(), "", true},
      {"odd characters", odd, odd},
      {"trailing dots", "dots\\Rolva...", "dots\\Rolva"},
      {"trailing blanks", "blanks\\Rolva   ", "blanks\\Rolva"},
      {"dots and blanks", "mixed\\Rolva. . .", "mixed\\Rolva"},
      {"blank and dot inside", "inner. \\Rolva", ""},
      {"separator at the end", "new1\\parents\\Rolva\\", "new1\\parents\\Rolva"},
      {"separators at the end", "new2\\parents\\Rolva\\\\\\", "new2\\parents\\Rolva"},
      {"slashes", "new3/parents/Rolva/", "new3\\parents\\Rolva"},
  };

  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::resetProduct();
    const std::string base = testutil::scratchDir("paths");
    const std::string given = base + "\\" + c.given;
    const std::string dir = c.installed.empty() ? "" : base + "\\" + c.installed;
    if (c.tooLong) {
      ASSERT_GT(win::Utf16(given).size(), 260u);
    }

    // Decoys: a file beside the folder, and a folder named as cmd.exe would
    // expand the folder's name, holding files with the product's names.
    // (A folder "inner. " cannot be made: the decoy goes one level up.)
    // (Over missing parents, a folder given with separators at the end
    // keeps its decoy at the top, so that the parents stay missing.)
    const bool endsInSeparator = c.given.back() == '\\' || c.given.back() == '/';
    const std::string beside = dir.empty() || endsInSeparator ? base : parentOf(given);
    ASSERT_TRUE(makeDirs(beside));
    std::map<std::string, std::string> decoys;
    decoys[beside.substr(base.size()) + "\\заметки & notes.txt"] = "decoy beside";
    if (!dir.empty() && dir.find('%') != std::string::npos) {
      std::string expanded = replaceAll(replaceAll(dir, "%USERNAME%", user), "!USERNAME!", user);
      for (const std::string& e : {expanded, replaceAll(dir, "%USERNAME%", user), replaceAll(dir, "!USERNAME!", user)}) {
        CreateDirectoryW(win::Utf16(e), nullptr);
        decoys[e.substr(base.size()) + "\\uninstall.exe"] = "decoy named like the uninstaller";
        decoys[e.substr(base.size()) + "\\Rolva.exe"] = "decoy named like the program";
      }
    }
    std::set<std::string> decoyPaths;
    for (const auto& [path, content] : decoys) {
      testutil::writeText(base + path, content);
      decoyPaths.insert(path);
    }
    ASSERT_EQ(allFiles(base), decoyPaths);

    size_t mark = testutil::logMark();
    const int code = testutil::run(q(testutil::setupExe()) + " /S " + q("/D=" + given));
    auto lines = testutil::logSince(mark);
    if (dir.empty()) {
      EXPECT_EQ(code, 1);
      ASSERT_FALSE(lines.empty());
      const std::string refusal = c.tooLong ? "error: путь к папке установки " + given + " слишком длинный: "
                                            : "error: не удалось создать папку " + given + ": ";
      EXPECT_EQ(lines.back().rfind(refusal, 0), 0u) << lines.back();
      EXPECT_EQ(testutil::productTraces(given), std::vector<std::string>{});
      EXPECT_EQ(allFiles(base), decoyPaths);
      expectDecoys(base, decoys);
      testutil::removeTree(base);
      continue;
    }
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(logHas(lines, "install to " + dir + ", desktop shortcuts: true"));
    EXPECT_EQ(testutil::installFaults(dir), std::vector<std::string>{});
    auto files = decoyPaths;
    files.insert(dir.substr(base.size()) + "\\Rolva.exe");
    files.insert(dir.substr(base.size()) + "\\uninstall.exe");
    EXPECT_EQ(allFiles(base), files);

    // An update finds the folder through the registration.
    const uint64_t before = testutil::fileIdentity(dir + "\\Rolva.exe");
    mark = testutil::logMark();
    EXPECT_EQ(testutil::run(q(testutil::setupExe()) + " /S"), 0);
    EXPECT_TRUE(logHas(testutil::logSince(mark), "install to " + dir + ", desktop shortcuts: true"));
    EXPECT_EQ(testutil::installFaults(dir), std::vector<std::string>{});
    EXPECT_NE(testutil::fileIdentity(dir + "\\Rolva.exe"), before) << "the program was replaced";

    // The uninstall as Windows starts it: the stored quiet command.
    auto quiet = testutil::regGet(uninstallKey, "QuietUninstallString");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(testutil::run(quiet->text()), 0);
    EXPECT_TRUE(testutil::waitGone(dir, 40000)) << "the folder goes once the uninstaller has exited";
    EXPECT_EQ(testutil::productTraces(dir), std::vector<std::string>{});
    EXPECT_EQ(allFiles(base), decoyPaths) << "only the product's files were touched";
    expectDecoys(base, decoys);
    testutil::removeTree(base);
  }
  testutil::resetProduct();
}
