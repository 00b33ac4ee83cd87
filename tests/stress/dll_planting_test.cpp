// DLL planting: a copy of the setup in a "Downloads" folder next to
// libraries named like those the setup and the shell load, each of which
// leaves a marker beside itself when loaded. A silent install, an
// interactive run cancelled in its dialog and a silent uninstall from there
// load none of them.
//
// Wine prefers its own built-in libraries where Windows has none, so the
// two programs run with those names set to "native first" (Wine's
// per-program DLL overrides in the registry): then a program that loads a
// library by bare name with the default search order picks up the planted
// file, as on Windows. A control program that does exactly that
// must leave a marker for every such name, or the test proves nothing.
// A few names are planted but left to Wine's own order: the known DLLs that
// the setup imports (Windows always takes those from its system folder, Wine
// has no such rule), and two that Wine's own system libraries load by
// themselves (version by user32 at start, msimg32 by uxtheme), whose
// dependencies Windows resolves in the system folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using testutil::Child;
using testutil::q;

namespace {

const std::vector<std::string> proven = {
    "comctl32",     "bcrypt",   "uxtheme", "propsys",  "dwmapi",       "cryptbase",      "profapi",
    "userenv",      "winmm",    "shfolder", "dbghelp", "secur32",      "sspicli",        "wtsapi32",
    "ntmarta",      "iertutil", "urlmon",  "explorerframe", "windows.storage", "textshaping", "cryptsp",
    "rsaenh",       "dwrite",   "kernel.appcore", "wintypes", "linkinfo", "ntshrui",    "cscapi",
    "mpr",          "apphelp",  "oleacc",  "winhttp",  "wininet",      "xmllite",        "netapi32",
    "shdocvw",      "ieframe",  "edputil", "wldp",     "powrprof"};
const std::vector<std::string> leftToWine = {"shell32", "ole32", "oleaut32", "comdlg32", "version", "msimg32"};

std::vector<std::string> markers(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& n : testutil::list(dir))
    if (n.size() > 7 && n.compare(n.size() - 7, 7, ".loaded") == 0) out.push_back(n);
  return out;
}

// Wine's load order "native, then built-in" for the proven names, for the
// programs named, while the object lives.
class NativeFirst {
 public:
  explicit NativeFirst(std::vector<std::string> programs) : programs_(std::move(programs)) {
    for (const std::string& p : programs_) {
      created_.push_back(!testutil::regKeyExists(key(p)));
      for (const std::string& n : proven) testutil::regSetString(key(p) + "\\DllOverrides", n, "native,builtin");
    }
  }
  ~NativeFirst() {
    for (size_t i = 0; i < programs_.size(); ++i)
      testutil::regDeleteTree(created_[i] ? key(programs_[i]) : key(programs_[i]) + "\\DllOverrides");
  }
  NativeFirst(const NativeFirst&) = delete;
  NativeFirst& operator=(const NativeFirst&) = delete;

 private:
  static std::string key(const std::string& program) { return "Software\\Wine\\AppDefaults\\" + program; }
  std::vector<std::string> programs_;
  std::vector<bool> created_;
};

}  // namespace

TEST(DllPlanting, NothingPlantedIsLoaded) {
  testutil::resetProduct();
  const std::string downloads = testutil::scratchDir("Downloads");
  const std::string setup = downloads + "\\Rolva-Setup.exe";
  ASSERT_TRUE(testutil::copyFile(testutil::setupExe(), setup));
  ASSERT_TRUE(testutil::copyFile(testutil::testExe("unsafe_loader.exe"), downloads + "\\unsafe_loader.exe"));
  for (const auto* group : {&proven, &leftToWine})
    for (const std::string& n : *group)
      ASSERT_TRUE(testutil::copyFile(testutil::testExe("planted.dll"), downloads + "\\" + n + ".dll")) << n;
  std::string names;
  for (const std::string& n : proven) names += " " + n + ".dll";
  NativeFirst order({"unsafe_loader.exe", "Rolva-Setup.exe"});

  // Control: loading by bare name from that folder is seen, name by name.
  EXPECT_EQ(testutil::run(q(downloads + "\\unsafe_loader.exe") + names), static_cast<int>(proven.size()));
  for (const std::string& n : proven) EXPECT_TRUE(testutil::exists(downloads + "\\" + n + ".dll.loaded")) << n;
  for (const std::string& m : markers(downloads)) DeleteFileW(win::Utf16(downloads + "\\" + m));
  ASSERT_FALSE(HasFailure()) << "the control did not see every planted library; the test would prove nothing";

  // A silent install.
  EXPECT_EQ(testutil::run(q(setup) + " /S"), 0);
  EXPECT_EQ(testutil::installFaults(testutil::defaultInstallDir()), std::vector<std::string>{});
  EXPECT_EQ(markers(downloads), std::vector<std::string>{}) << "silent install";

  // An interactive run: its task dialog on the screen, cancelled.
  {
    Child run(testutil::start(q(setup)));
    ASSERT_TRUE(run);
    HWND dialog = testutil::waitDialog(GetProcessId(run.handle()), "Установка Rolva", 30000);
    ASSERT_NE(dialog, nullptr) << "no install dialog";
    HWND cancel = nullptr;
    for (const testutil::Control& c : testutil::controls(dialog))
      if (c.cls == "Button" && c.id == IDCANCEL) cancel = c.hwnd;
    ASSERT_NE(cancel, nullptr) << "no Cancel button";
    testutil::click(cancel);
    ASSERT_TRUE(run.exited(30000));
    DWORD code = 99;
    GetExitCodeProcess(run.handle(), &code);
    EXPECT_EQ(code, 2u) << "cancelled";
  }
  EXPECT_EQ(markers(downloads), std::vector<std::string>{}) << "interactive run";

  // A silent uninstall.
  EXPECT_EQ(testutil::run(q(setup) + " /uninstall /S"), 0);
  EXPECT_EQ(testutil::productTraces(testutil::defaultInstallDir()), std::vector<std::string>{});
  EXPECT_EQ(markers(downloads), std::vector<std::string>{}) << "silent uninstall";

  testutil::removeTree(downloads);
  testutil::resetProduct();
}
