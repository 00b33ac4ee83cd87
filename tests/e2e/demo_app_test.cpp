// The demo application that the setup carries by default: both faces open
// their window, say which face they are, keep a little user data and close on
// WM_CLOSE; the program holds two icons.
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "testutil.h"
#include "win/utf16.h"

using testutil::appExe;
using testutil::exists;
using testutil::knownFolder;

namespace {

// Runs the product's program once for each face and checks window, title, data files and exit
// code, then reads its icons as resources without running it. The first test deletes the product's
// real user data folders in the current profile, before each face and at the end.
std::string windowText(HWND w) {
  wchar_t buf[512] = {};
  // Sent with a time limit, so a hung program cannot block the test. If no answer comes, buf is
  // still zeroed and the text is empty.
  SendMessageTimeoutW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, nullptr);
  return win::fromUtf16(buf);
}

}  // namespace

TEST(DemoApp, FacesOpenAndCloseOnWmClose) {
  const std::string roaming = knownFolder(FOLDERID_RoamingAppData) + "\\Rolva";
  const std::string local = knownFolder(FOLDERID_LocalAppData) + "\\Rolva";
  struct Face {
    const char* args;
    const wchar_t* cls;
    const wchar_t* otherCls;
    const char* title;
  };
  const Face faces[] = {
      {"", L"RolvaAppWindow", L"RolvaAdminWindow", "Rolva — пассажир и водитель"},
      {" --admin", L"RolvaAdminWindow", L"RolvaAppWindow", "Rolva — Админка"},
  };
  for (const Face& f : faces) {
    // Cleared for each face, so that the files found later were written by this start.
    testutil::removeTree(roaming);
    testutil::removeTree(local);
    HANDLE proc = testutil::start(testutil::q(appExe()) + f.args);
    ASSERT_NE(proc, nullptr);
    HWND w = testutil::waitWindow(f.cls, 20000);
    ASSERT_NE(w, nullptr) << f.args;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // Rules out a window left by another instance of the program.
    EXPECT_EQ(pid, GetProcessId(proc));
    EXPECT_EQ(FindWindowW(f.otherCls, nullptr), nullptr);
    EXPECT_EQ(windowText(w), f.title);
    // The data folders exist, each with its small file.
    EXPECT_EQ(testutil::list(roaming), std::vector<std::string>{"settings.ini"});
    EXPECT_EQ(testutil::list(local), std::vector<std::string>{"trips.cache"});
    EXPECT_FALSE(testutil::readBytes(roaming + "\\settings.ini").empty());

    // Posted, not sent: the wait below then bounds the whole closing.
    ASSERT_TRUE(PostMessageW(w, WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitForSingleObject(proc, 10000), WAIT_OBJECT_0) << f.args;
    // Starts at a value other than 0, so a failed query cannot pass for a normal exit.
    DWORD code = 99;
    GetExitCodeProcess(proc, &code);
    EXPECT_EQ(code, 0u);
    if (code == STILL_ACTIVE) TerminateProcess(proc, 1);
    CloseHandle(proc);
    // The next face expects this window class to be absent, so the window has to be gone before
    // the loop goes on.
    EXPECT_TRUE(testutil::waitNoWindow(f.cls, 5000));
  }
  testutil::removeTree(roaming);
  testutil::removeTree(local);
}

TEST(DemoApp, TwoDifferentIcons) {
  win::Utf16 path(appExe());
  // Index -1 asks for the number of icons instead of extracting any.
  EXPECT_EQ(ExtractIconExW(path, -1, nullptr, nullptr, 0), 2u);
  // Icon index 0 is the application's, index 1 the console's: their images differ.
  HMODULE m = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(m, nullptr);
  auto iconBytes = [&](int group) {
    HRSRC g = FindResourceW(m, MAKEINTRESOURCEW(group), RT_GROUP_ICON);
    EXPECT_NE(g, nullptr);
    if (!g) return std::string();
    auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(m, g)));
    // A group lists several sizes of one icon; this picks the id of the image that suits 32 by 32
    // best.
    int id = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(dir), TRUE, 32, 32, LR_DEFAULTCOLOR);
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), RT_ICON);
    EXPECT_NE(r, nullptr);
    if (!r) return std::string();
    auto* p = static_cast<const char*>(LockResource(LoadResource(m, r)));
    // Built with an explicit length, since image data contains zero bytes.
    return std::string(p, SizeofResource(m, r));
  };
  // These are resource ids, counted from 1, unlike the icon indexes 0 and 1 that links use.
  std::string app = iconBytes(1), admin = iconBytes(2);
  EXPECT_FALSE(app.empty());
  EXPECT_NE(app, admin);
  // The strings hold copies, so they do not depend on the module any more.
  FreeLibrary(m);
}
