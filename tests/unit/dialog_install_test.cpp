// The install confirmation and completion dialogs, through fake procedures:
// every variant's exact TASKDIALOGCONFIG, the answers, and the message-box
// fallbacks.
#include <gtest/gtest.h>

#include <optional>

#include "constants.h"
#include "install_dialogs.h"
#include "log.h"
#include "testutil.h"
#include "win/procs.h"

using testutil::FakeDialogs;
using testutil::SeenTaskDialog;

namespace {

// Registered deletes this whole key before and after its test, so nothing stored under it outlives
// a run.
const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rolva";
// The path holds Cyrillic letters, so a lossy text conversion on the way to the dialog would fail
// the comparison of the button text.
const std::string dir = "C:\\Users\\Тест\\AppData\\Local\\Programs\\Rolva";
const std::string ver(setup::version);
// The expected text is compared whole, both as the task dialog's content and in the middle of the
// fallback message box, so a change of wording has to be made here too.
const std::string description =
    "Два ярлыка: «Rolva» — приложение пассажира и водителя, «Rolva — Админка» — управление сервисом. "
    "Данные у них общие: правила из админки сразу приходят в приложение. Работает без интернета. "
    "Ставится только для вашей учётной записи, права администратора не нужны.";

// The registered version for one test (nullopt: no registration at all).
class Registered {
 public:
  // The key is deleted first so that a version left by an earlier run cannot be taken for this
  // case's; with nullopt the key then stays absent.
  explicit Registered(const std::optional<std::string>& v) {
    testutil::regDeleteTree(key);
    if (v) testutil::regSetString(key, "DisplayVersion", *v);
  }
  // The key is removed, not put back to what it held before the test.
  ~Registered() { testutil::regDeleteTree(key); }
};

// The setup log open for one test, so that its lines can be read back.
class OpenLog {
 public:
  OpenLog() : mark_(testutil::logMark()), file_(setup::openLog()) {}
  ~OpenLog() { setup::closeLog(file_); }
  // Read while file_ is still open, so a test can compare the lines before the destructor closes
  // the log.
  std::vector<std::string> lines() const { return testutil::logSince(mark_); }

 private:
  // The declaration order matters: members are initialised in it, so the mark is taken before the
  // log is opened and a line written by the opening itself would show up in lines().
  size_t mark_;
  void* file_;
};

// Checks the fields that the confirmation and the completion have in common. They are EXPECTs, so
// a mismatch does not keep the caller from checking the rest.
void expectCommon(const SeenTaskDialog& s) {
  EXPECT_EQ(s.cbSize, 160u);
  EXPECT_EQ(s.parent, 0u);
  EXPECT_EQ(s.instance, reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
  EXPECT_EQ(s.title, "Установка Rolva");
  EXPECT_EQ(s.icon, 1u);
  EXPECT_TRUE(s.restZero);
  EXPECT_TRUE(s.resultsZero);
}

}  // namespace

TEST(ConfirmInstall, Variants) {
  ASSERT_EQ(ver, "1.0.0") << "the texts below are for this build";
  struct Case {
    // nullopt stands for a machine with no registration; a string is written as DisplayVersion
    // before the dialog is asked for.
    std::optional<std::string> registered;
    std::string instruction, verb;
  };
  // Three outcomes: no version installs, the same version reinstalls, a different one updates.
  // "1.0.0 " with its trailing space differs from "1.0.0", so it lands on the update texts.
  const Case cases[] = {
      {std::nullopt, "Установить Rolva?", "Установить"},
      {"0.9.0", "Обновить Rolva до версии 1.0.0?", "Обновить"},
      {"2.0.0", "Обновить Rolva до версии 1.0.0?", "Обновить"},  // a downgrade reads as an update
      {"1.0.0 ", "Обновить Rolva до версии 1.0.0?", "Обновить"},  // compared byte for byte
      {"1.0.0", "Установить Rolva заново?", "Переустановить"},
  };
  for (const Case& c : cases) {
    const std::string what = c.registered.value_or("(none)");
    // Lives for one pass of the loop, so its destructor clears the version before the next case
    // registers another.
    Registered reg(c.registered);
    FakeDialogs fake;
    fake.taskDialog(S_OK, 100, true);
    setup::installAnswer a = setup::confirmInstall(dir);
    ASSERT_EQ(fake.taskDialogs.size(), 1u) << what;
    const SeenTaskDialog& s = fake.taskDialogs[0];
    expectCommon(s);
    // 0x0118 is 0x0008 | 0x0010 | 0x0100: the base flag, command links and the ticked box, the
    // same sum as in the "both" case of TaskDialogShow.FlagsAndEmptyFields.
    EXPECT_EQ(s.flags, 0x0118u) << what;
    EXPECT_EQ(s.commonButtons, 0u) << what << ": Cancel in Russian, whatever the language of Windows";
    EXPECT_EQ(s.instruction, c.instruction) << what;
    EXPECT_EQ(s.content, description) << what;
    EXPECT_EQ(s.buttonCount, 2u) << what;
    ASSERT_EQ(s.buttons.size(), 2u) << what;
    EXPECT_EQ(s.buttons[0].id, 100) << what;
    // In a command link the text after the first line break is shown as the smaller note, so the
    // folder has to follow the verb after "\n".
    EXPECT_EQ(s.buttons[0].text, c.verb + "\nПапка: " + dir) << what;
    // The refusing button carries IDCANCEL, the id a task dialog also returns for Esc and the
    // close box, so these refusals reach confirmInstall as one answer.
    EXPECT_EQ(s.buttons[1].id, IDCANCEL) << what;
    EXPECT_EQ(s.buttons[1].text, "Отмена") << what;
    EXPECT_EQ(s.defaultButton, 100) << what;
    EXPECT_EQ(s.verification, "Создать ярлыки на рабочем столе") << what;
    EXPECT_EQ(s.footer, "Версия 1.0.0.") << what;
    EXPECT_TRUE(a.proceed) << what;
    EXPECT_TRUE(a.desktop) << what;
    EXPECT_TRUE(fake.messageBoxes.empty()) << what;
  }
}

TEST(ConfirmInstall, Answers) {
  struct Case {
    int button;
    bool verified;
    bool proceed, desktop;
  };
  // Only button 100 proceeds; desktop follows the box whatever the button. So {0, true} gives
  // proceed false and desktop true, and a caller has to look at proceed first. 101, the start
  // button of the completion dialog, counts as a refusal here.
  const Case cases[] = {
      {100, true, true, true},    // the command link, box ticked
      {100, false, true, false},  // the command link, box unticked
      {2, true, false, true},     // Cancel, Esc, Alt+F4, close box; the box state is still reported
      {2, false, false, false},
      {8, false, false, false},
      {0, true, false, true},
      {101, false, false, false},
  };
  // One registration serves the whole loop, since the answers and not the texts are under test.
  Registered reg(std::nullopt);
  for (const Case& c : cases) {
    FakeDialogs fake;
    fake.taskDialog(S_OK, c.button, c.verified);
    setup::installAnswer a = setup::confirmInstall(dir);
    EXPECT_EQ(a.proceed, c.proceed) << c.button << " " << c.verified;
    EXPECT_EQ(a.desktop, c.desktop) << c.button << " " << c.verified;
    EXPECT_TRUE(fake.messageBoxes.empty());
  }
}

TEST(ConfirmInstall, MessageBoxFallback) {
  struct Case {
    // The length is also the number of boxes expected: the desktop question comes only after IDOK
    // to the first box, so a refusal has a single entry.
    std::vector<int> boxes;  // answers, in order
    bool proceed, desktop;
  };
  // The desktop links need an explicit IDYES: a 0 from the second box still installs, but without
  // them.
  const Case cases[] = {
      {{IDOK, IDNO}, true, false},
      {{IDOK, IDYES}, true, true},
      {{IDOK, 0}, true, false},  // the second box failed
      {{IDCANCEL}, false, false},
      {{0}, false, false},  // the first box failed: a refusal
  };
  // A version other than this build's, so the first box asks the update question.
  Registered reg(std::string("0.9.0"));
  const std::string first =
      "Обновить Rolva до версии 1.0.0?\n\n" + description + "\n\nПапка: " + dir;
  for (const Case& c : cases) {
    OpenLog log;
    FakeDialogs fake;
    // The failing call is scripted with the accepting button and a ticked box. If that answer were
    // used despite E_FAIL, the IDCANCEL case would proceed.
    fake.taskDialog(E_FAIL, 100, true);
    for (int b : c.boxes) fake.messageBox(b);
    setup::installAnswer a = setup::confirmInstall(dir);
    EXPECT_EQ(a.proceed, c.proceed);
    EXPECT_EQ(a.desktop, c.desktop);
    EXPECT_EQ(fake.unscripted, 0);
    // An ASSERT, because the lines below index messageBoxes and would read past its end if a box
    // were missing.
    ASSERT_EQ(fake.messageBoxes.size(), c.boxes.size());
    EXPECT_EQ(fake.messageBoxes[0].owner, 0u);
    EXPECT_EQ(fake.messageBoxes[0].caption, "Установка Rolva");
    EXPECT_EQ(fake.messageBoxes[0].text, first);
    // 0x21 with the 0x10000 bit, which win::MessageBox sets on its flags; the second box below has
    // 0x24 with the same bit.
    EXPECT_EQ(fake.messageBoxes[0].flags, 0x10021u);
    if (c.boxes.size() > 1) {
      EXPECT_EQ(fake.messageBoxes[1].caption, "Установка Rolva");
      EXPECT_EQ(fake.messageBoxes[1].text, "Создать ярлыки на рабочем столе?");
      EXPECT_EQ(fake.messageBoxes[1].flags, 0x10024u);
    }
    const std::vector<std::string> want = {"TaskDialog unavailable (" + win::Error::HResult(E_FAIL).text() +
                                           ") — message boxes"};
    EXPECT_EQ(log.lines(), want);
  }
}

// comctl32 without TaskDialogIndirect (no manifest on a real Windows): the
// resolution error is logged and the message boxes ask instead.
TEST(ConfirmInstall, TaskDialogMissing) {
  Registered reg(std::nullopt);
  win::Proc& p = win::procs::TaskDialogIndirect;
  // The table entry is shared by the whole test program, so the real library name is kept to be
  // put back.
  const wchar_t* realDll = p.dll;
  OpenLog log;
  FakeDialogs fake;
  // Comes after FakeDialogs is made, so that the entry is empty whatever the fake put there and
  // the call has to resolve the procedure by p.dll.
  win::Preset(p, nullptr);
  // version.dll is a system library that loads but does not export TaskDialogIndirect, so the
  // failure comes from the procedure lookup and not from loading.
  p.dll = L"version.dll";
  fake.messageBox(IDOK);
  fake.messageBox(IDYES);
  setup::installAnswer a = setup::confirmInstall(dir);
  // Put back before the assertions: a failing ASSERT_EQ returns from the test and would leave the
  // wrong library name to the tests after it.
  p.dll = realDll;
  EXPECT_TRUE(a.proceed);
  EXPECT_TRUE(a.desktop);
  EXPECT_TRUE(fake.taskDialogs.empty());
  ASSERT_EQ(fake.messageBoxes.size(), 2u);
  EXPECT_EQ(fake.messageBoxes[0].text, "Установить Rolva?\n\n" + description + "\n\nПапка: " + dir);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = "TaskDialog unavailable (Failed to find TaskDialogIndirect procedure in version.dll: ";
  // rfind from position 0 can match only at the start, so this is a prefix check. The system's
  // message between the head and the tail is left uncompared, as its wording depends on Windows.
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(") — message boxes")) << lines[0];
}

namespace {
const std::string program = "C:\\Apps\\Rolva\\Rolva.exe";
const std::string_view bothLinks[] = {"Rolva.lnk", "Rolva — Админка.lnk"};
const std::string_view adminLink[] = {"Rolva — Админка.lnk"};
const std::string_view appLink[] = {"Rolva.lnk"};
// One outcome of creating the links and the sentence it must give. desktopFailed only views one of
// the arrays above, which therefore have to live as long as the table.
struct Sentence {
  bool desktop, startMenu;
  std::string content;
  std::span<const std::string_view> desktopFailed = {};  // desktop links asked for and not written
};
// With desktop false, desktopFailed tells two cases apart: empty means the sentence is silent
// about the desktop, non-empty adds a clause on the failure. Two names give the plural "их", one
// gives that link's name.
const Sentence sentences[] = {
    {true, true, "Ярлыки «Rolva» и «Rolva — Админка» — в меню «Пуск» и на рабочем столе."},
    {false, true, "Ярлыки «Rolva» и «Rolva — Админка» — в меню «Пуск»."},
    {true, false, "Ярлыки «Rolva» и «Rolva — Админка» — на рабочем столе."},
    {false, false, "Ярлыки создать не удалось, программа — C:\\Apps\\Rolva\\Rolva.exe."},
    {false, true, "Ярлыки «Rolva» и «Rolva — Админка» — в меню «Пуск»; на рабочем столе их создать не удалось.",
     bothLinks},
    // Only one of the two: the one that failed is named.
    {false, true,
     "Ярлыки «Rolva» и «Rolva — Админка» — в меню «Пуск»; ярлык «Rolva — Админка» на рабочем столе создать не "
     "удалось.",
     adminLink},
    {false, true, "Ярлыки «Rolva» и «Rolva — Админка» — в меню «Пуск»; ярлык «Rolva» на рабочем столе создать не удалось.",
     appLink},
};
}  // namespace

TEST(FinishInstall, Sentences) {
  for (const Sentence& c : sentences) {
    FakeDialogs fake;
    fake.taskDialog(S_OK, 101);
    // The scripted 101 is the start button, so each sentence is checked together with a true
    // result.
    EXPECT_TRUE(setup::finishInstall(c.desktop, c.startMenu, program, c.desktopFailed));
    ASSERT_EQ(fake.taskDialogs.size(), 1u);
    const SeenTaskDialog& s = fake.taskDialogs[0];
    expectCommon(s);
    // Only the base flag: no command links and no ticked box, unlike the confirmation's 0x0118.
    EXPECT_EQ(s.flags, 0x0008u);
    EXPECT_EQ(s.commonButtons, 0u);
    EXPECT_EQ(s.instruction, "Rolva установлен");
    EXPECT_EQ(s.content, c.content);
    ASSERT_EQ(s.buttons.size(), 2u);
    EXPECT_EQ(s.buttons[0].id, 101);
    EXPECT_EQ(s.buttons[0].text, "Запустить");
    EXPECT_EQ(s.buttons[1].id, IDCANCEL);
    EXPECT_EQ(s.buttons[1].text, "Закрыть");
    EXPECT_EQ(s.defaultButton, 101);
    EXPECT_EQ(s.verification, std::nullopt);
    EXPECT_EQ(s.footer, std::nullopt);
    EXPECT_TRUE(fake.messageBoxes.empty());
  }
}

TEST(FinishInstall, Answers) {
  // Only 101 starts the program. 100, which accepts in the confirmation, does not.
  const std::pair<int, bool> cases[] = {{101, true}, {8, false}, {2, false}, {0, false}, {100, false}};
  for (auto [button, start] : cases) {
    FakeDialogs fake;
    fake.taskDialog(S_OK, button);
    EXPECT_EQ(setup::finishInstall(true, true, program), start) << button;
  }
}

TEST(FinishInstall, MessageBoxFallback) {
  const std::pair<int, bool> answers[] = {{IDYES, true}, {IDNO, false}, {0, false}};
  for (const Sentence& c : sentences) {
    // Each sentence is tried with each answer, 7 × 3 = 21 runs, so the text of the box is shown
    // not to affect how its answer is read.
    for (auto [answer, start] : answers) {
      OpenLog log;
      FakeDialogs fake;
      // 101 would mean start, so the IDNO and 0 cases also prove that the button of a failed
      // dialog is ignored.
      fake.taskDialog(E_FAIL, 101);
      fake.messageBox(answer);
      EXPECT_EQ(setup::finishInstall(c.desktop, c.startMenu, program, c.desktopFailed), start);
      ASSERT_EQ(fake.messageBoxes.size(), 1u);
      EXPECT_EQ(fake.messageBoxes[0].owner, 0u);
      EXPECT_EQ(fake.messageBoxes[0].caption, "Установка Rolva");
      // The box has no buttons with texts of their own, so the headline, the same sentence as in
      // the task dialog and the question are joined into one text.
      EXPECT_EQ(fake.messageBoxes[0].text, "Rolva установлен.\n\n" + c.content + "\n\nЗапустить сейчас?");
      EXPECT_EQ(fake.messageBoxes[0].flags, 0x10044u);
      EXPECT_TRUE(log.lines().empty()) << "the completion fallback logs nothing";
    }
  }
}
