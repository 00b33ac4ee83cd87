// The interactive uninstall in real windows: the registered UninstallString
// run as Windows runs it, its dialogs found on the screen and answered by
// pressing their buttons; screenshots of both dialogs go to build\screenshots.
#include <windows.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"
#include "win/utf16.h"

using namespace testutil;

namespace {

const std::string uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
const std::string title = "Удаление Rolva";
const std::string dataBox = "Удалить также данные: поездки, настройки и правки в админке";
constexpr DWORD dialogWait = 30000;

std::string roamingData() { return knownFolder(FOLDERID_RoamingAppData) + "\\Rolva"; }
std::string localData() { return knownFolder(FOLDERID_LocalAppData) + "\\Rolva"; }

std::string shotPath(const std::string& name) {
  std::string dir = buildDir() + "\\screenshots";
  CreateDirectoryW(win::Utf16(dir), nullptr);
  return dir + "\\" + name;
}

const Control* find(const std::vector<Control>& cs, const std::string& cls, const std::string& text) {
  for (const Control& c : cs)
    if (c.cls == cls && c.text == text) return &c;
  return nullptr;
}
const Control* findId(const std::vector<Control>& cs, int id) {
  for (const Control& c : cs)
    if (c.cls == "Button" && c.id == id) return &c;
  return nullptr;
}
// click() posts the press: wait until the box shows the state it leads to.
bool waitCheck(HWND box, LRESULT state) {
  return waitFor([&] { return SendMessageW(box, BM_GETCHECK, 0, 0) == state; }, 10000);
}

bool shows(const std::vector<Control>& cs, const std::string& text) {
  return std::any_of(cs.begin(), cs.end(), [&](const Control& c) { return c.text == text; });
}

// An installation with the user's data, and the uninstaller started as the
// Windows list of installed applications starts it.
class UninstallUi : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProduct();
    dir = defaultInstallDir();
    ASSERT_EQ(run(q(setupExe()) + " /S"), 0);
    for (const std::string& d : {roamingData(), localData()}) {
      CreateDirectoryW(win::Utf16(d), nullptr);
      writeText(d + "\\settings.ini", "a=1");
    }
    auto command = regGet(uninstallKey, "UninstallString");
    ASSERT_TRUE(command);
    ASSERT_EQ(command->text(), q(dir + "\\uninstall.exe") + " /uninstall");
    mark = logMark();
    proc = start(command->text());
    ASSERT_TRUE(proc);
    confirm = waitDialog(GetProcessId(proc), title, dialogWait);
    ASSERT_TRUE(confirm) << "no confirmation dialog";
  }
  void TearDown() override {
    if (proc) {
      if (WaitForSingleObject(proc, 0) != WAIT_OBJECT_0) TerminateProcess(proc, 99);
      CloseHandle(proc);
    }
    resetProduct();
  }

  // Presses "Удалить", with the check box as asked; then the done dialog.
  void removeWithData(bool data, const char* shot = nullptr) {
    auto cs = controls(confirm);
    const Control* box = find(cs, "Button", dataBox);
    const Control* remove = find(cs, "Button", "Удалить");
    ASSERT_TRUE(box && remove);
    EXPECT_EQ(SendMessageW(box->hwnd, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "the box starts clear";
    if (data) click(box->hwnd);
    EXPECT_TRUE(waitCheck(box->hwnd, data ? BST_CHECKED : BST_UNCHECKED));
    if (shot) {
      EXPECT_TRUE(screenshot(confirm, shotPath(shot)));
    }
    click(remove->hwnd);

    HWND done = waitDialog(GetProcessId(proc), title, dialogWait, confirm);
    ASSERT_TRUE(done) << "no done dialog";
    auto ds = controls(done);
    EXPECT_TRUE(shows(ds, "Rolva удалён"));
    EXPECT_FALSE(find(ds, "Button", dataBox));
    // The work is done before the dialog shows; the uninstaller still waits.
    EXPECT_FALSE(regKeyExists(uninstallKey));
    EXPECT_FALSE(exists(dir + "\\Rolva.exe"));
    EXPECT_EQ(WaitForSingleObject(proc, 0), DWORD(WAIT_TIMEOUT));
    if (shot) {
      EXPECT_TRUE(screenshot(done, shotPath("uninstall_done.png")));
    }
    const Control* close = findId(ds, IDCANCEL);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->text, "Закрыть") << "in Russian, whatever the language of Windows";
    click(close->hwnd);
    EXPECT_EQ(waitExit(proc, 60000), 0);
    EXPECT_EQ(logSince(mark)[1], std::string("uninstall from ") + dir + ", with data: " + (data ? "true" : "false"));
  }

  std::string dir;
  size_t mark = 0;
  HANDLE proc = nullptr;
  HWND confirm = nullptr;
};

}  // namespace

TEST_F(UninstallUi, BoxClearKeepsData) {
  auto cs = controls(confirm);
  EXPECT_TRUE(shows(cs, "Удалить Rolva с этого компьютера?"));
  EXPECT_TRUE(shows(cs, "Будут удалены программа, ярлыки «Rolva» и «Rolva — Админка» и запись в списке приложений."));
  removeWithData(false, "uninstall_confirm.png");
  EXPECT_TRUE(exists(roamingData() + "\\settings.ini"));
  EXPECT_TRUE(exists(localData() + "\\settings.ini"));
  EXPECT_TRUE(waitGone(dir, 15000));
}

TEST_F(UninstallUi, BoxTickedRemovesData) {
  removeWithData(true);
  EXPECT_FALSE(exists(roamingData()));
  EXPECT_FALSE(exists(localData()));
  EXPECT_TRUE(waitGone(dir, 15000));
}

// Cancel, Esc and the close box, each after ticking the box: exit code 2 and
// nothing changed.
TEST_F(UninstallUi, DeclinedChangesNothing) {
  enum How { CancelButton, Esc, CloseBox };
  for (How how : {CancelButton, Esc, CloseBox}) {
    SCOPED_TRACE(how);
    if (how != CancelButton) {  // a new run for each way
      CloseHandle(proc);
      mark = logMark();
      proc = start(q(dir + "\\uninstall.exe") + " /uninstall");
      ASSERT_TRUE(proc);
      confirm = waitDialog(GetProcessId(proc), title, dialogWait);
      ASSERT_TRUE(confirm);
    }
    const auto before = list(dir);
    auto cs = controls(confirm);
    const Control* box = find(cs, "Button", dataBox);
    ASSERT_TRUE(box);
    click(box->hwnd);
    EXPECT_TRUE(waitCheck(box->hwnd, BST_CHECKED));
    if (how == CancelButton) {
      const Control* cancel = findId(cs, IDCANCEL);
      ASSERT_TRUE(cancel);
      EXPECT_EQ(cancel->text, "Отмена") << "in Russian, whatever the language of Windows";
      click(cancel->hwnd);
    } else if (how == Esc) {
      pressEsc(confirm);
    } else {
      closeBox(confirm);
    }
    EXPECT_EQ(waitExit(proc, 60000), 2);
    auto lines = logSince(mark);
    EXPECT_EQ(lines.back(), "cancelled");
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("uninstall from", 0) == 0; }));
    EXPECT_EQ(list(dir), before);
    EXPECT_TRUE(regKeyExists(uninstallKey));
    EXPECT_TRUE(exists(programsDir() + "\\Rolva.lnk"));
    EXPECT_TRUE(exists(desktopDir() + "\\Rolva — Админка.lnk"));
    EXPECT_TRUE(exists(roamingData() + "\\settings.ini"));
    EXPECT_TRUE(exists(localData() + "\\settings.ini"));
  }
}

// An update that runs while the confirmation waits puts its own uninstaller
// at the path this one was started from, and moves the running one aside:
// once confirmed, the uninstall still removes the whole installation, the
// update's uninstaller and its own file (by its identity) included.
TEST_F(UninstallUi, UpdateDuringConfirmation) {
  ASSERT_EQ(run(q(setupExe()) + " /S"), 0);
  auto cs = controls(confirm);
  const Control* remove = find(cs, "Button", "Удалить");
  ASSERT_TRUE(remove);
  click(remove->hwnd);
  HWND done = waitDialog(GetProcessId(proc), title, dialogWait, confirm);
  ASSERT_TRUE(done) << "no done dialog";
  const Control* close = findId(controls(done), IDCANCEL);
  ASSERT_TRUE(close);
  click(close->hwnd);
  EXPECT_EQ(waitExit(proc, 60000), 0);
  EXPECT_FALSE(regKeyExists(uninstallKey));
  EXPECT_TRUE(waitNoMovedUninstaller(15000));
  EXPECT_TRUE(waitGone(dir, 15000)) << testing::PrintToString(list(dir));
}

// While «Rolva удалён» is open no command interpreter runs (nothing polls
// while the user reads it); once it is closed, the uninstaller and its
// folder go. A run killed while it is open (a log-off) leaves only what the
// next run of the setup removes, even one that finds nothing installed. With
// the install folder on the temporary folder's volume and on another.
TEST(SelfDeletionUi, NothingRunsWhileTheLastDialogIsOpen) {
  const std::string other = secondVolume();
  std::vector<std::string> dirs = {defaultInstallDir()};
  const std::string otherBase = other.empty() ? "" : other + "\\rolva-ui-" + std::to_string(GetCurrentProcessId());
  if (!other.empty()) dirs.push_back(otherBase + "\\Rolva");
  for (const std::string& dir : dirs) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE(dir + (kill ? ", killed while the dialog is open" : ", dialog closed"));
      resetProduct();
      ASSERT_EQ(run(q(setupExe()) + " /S " + q("/D=" + dir)), 0);
      auto command = regGet(uninstallKey, "UninstallString");
      ASSERT_TRUE(command);
      HANDLE proc = start(command->text());
      ASSERT_TRUE(proc);
      HWND confirm = waitDialog(GetProcessId(proc), title, dialogWait);
      ASSERT_TRUE(confirm);
      const Control* remove = find(controls(confirm), "Button", "Удалить");
      ASSERT_TRUE(remove);
      click(remove->hwnd);
      HWND done = waitDialog(GetProcessId(proc), title, dialogWait, confirm);
      ASSERT_TRUE(done) << "no done dialog";
      Sleep(1500);  // an interpreter started with the dialog has shown itself by now
      EXPECT_EQ(processesNamed("cmd.exe"), std::vector<DWORD>{}) << "an interpreter runs while the dialog is open";
      EXPECT_EQ(processesNamed("ping.exe"), std::vector<DWORD>{});
      if (kill) {
        TerminateProcess(proc, 99);
        EXPECT_EQ(waitExit(proc, 60000), 99);
        // The next run of the setup, whatever it does, removes what was left.
        EXPECT_EQ(run(q(setupExe()) + " /uninstall /S"), 1);
      } else {
        const Control* close = findId(controls(done), IDCANCEL);
        ASSERT_TRUE(close);
        click(close->hwnd);
        EXPECT_EQ(waitExit(proc, 60000), 0);
      }
      CloseHandle(proc);
      EXPECT_TRUE(waitNoInterpreter(15000));
      EXPECT_TRUE(waitGone(dir, 15000)) << testing::PrintToString(list(dir));
      EXPECT_TRUE(waitNoMovedUninstaller(15000)) << "left in the temporary folder";
      const std::string parent = dir.substr(0, dir.rfind('\\'));
      for (const std::string& n : list(parent)) EXPECT_NE(n.rfind("rolva-uninstall-", 0), 0u) << "left: " << n;
    }
  }
  resetProduct();
  if (!otherBase.empty()) removeTree(otherBase);
}

// A registration whose folder on this computer holds neither the program nor
// the uninstaller (a roaming profile on a second computer): the setup says
// that Rolva is not installed here and offers to remove only the links and
// the entry. Declined, nothing changes (exit 2); accepted, the links and the
// entry go, no file is touched, and the last dialog does not claim that
// Rolva was removed.
TEST(UninstallNotHereUi, OffersTheLinksAndTheEntryOnly) {
  resetProduct();
  const std::string dir = defaultInstallDir();
  ASSERT_EQ(run(q(setupExe()) + " /S"), 0);
  for (const std::string& name : list(dir)) DeleteFileW(win::Utf16(dir + "\\" + name));
  ASSERT_EQ(list(dir), std::vector<std::string>{});
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "declined");
    const size_t mark = logMark();
    HANDLE proc = start(q(setupExe()) + " /uninstall");
    ASSERT_TRUE(proc);
    HWND ask = waitDialog(GetProcessId(proc), title, dialogWait);
    ASSERT_TRUE(ask) << "no question";
    auto cs = controls(ask);
    EXPECT_TRUE(shows(cs, "Rolva не установлен на этом компьютере"));
    EXPECT_FALSE(find(cs, "Button", dataBox)) << "the data is not offered: it roams with the profile";
    const Control* remove = find(cs, "Button", "Удалить ярлыки и запись");
    const Control* cancel = findId(cs, IDCANCEL);
    ASSERT_TRUE(remove && cancel);
    EXPECT_EQ(cancel->text, "Отмена");
    if (!accept) {
      EXPECT_TRUE(screenshot(ask, shotPath("uninstall_not_here.png")));
      click(cancel->hwnd);
      EXPECT_EQ(waitExit(proc, 60000), 2);
      CloseHandle(proc);
      EXPECT_TRUE(regKeyExists(uninstallKey));
      EXPECT_TRUE(exists(programsDir() + "\\Rolva.lnk"));
      EXPECT_EQ(logSince(mark).back(), "cancelled");
      continue;
    }
    click(remove->hwnd);
    HWND done = waitDialog(GetProcessId(proc), title, dialogWait, ask);
    ASSERT_TRUE(done) << "no last dialog";
    auto ds = controls(done);
    EXPECT_TRUE(shows(ds, "Ярлыки и запись Rolva удалены"));
    EXPECT_FALSE(shows(ds, "Rolva удалён"));
    EXPECT_FALSE(regKeyExists(uninstallKey));
    EXPECT_FALSE(exists(programsDir() + "\\Rolva.lnk"));
    EXPECT_FALSE(exists(desktopDir() + "\\Rolva — Админка.lnk"));
    const Control* close = findId(ds, IDCANCEL);
    ASSERT_TRUE(close);
    click(close->hwnd);
    EXPECT_EQ(waitExit(proc, 60000), 0);
    CloseHandle(proc);
    EXPECT_TRUE(exists(dir)) << "no file or folder is touched";
  }
  RemoveDirectoryW(win::Utf16(dir));
  resetProduct();
}
