// The uninstall dialogs: what the task dialogs are given, the answers read
// from them, and the message boxes that stand in when task dialogs are
// unavailable (through fake procedures).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "uninstall_dialogs.h"

using testutil::FakeDialogs;
using testutil::SeenTaskDialog;

namespace {

// These texts are shared by the task dialog tests and the message box tests, so a wording that
// differed between the two forms would fail one of them.
const std::string title = "Удаление Rolva";
const std::string instruction = "Удалить Rolva с этого компьютера?";
const std::string content =
    "Будут удалены программа, ярлыки «Rolva» и «Rolva — Админка» и запись в списке приложений.";
// There is no question mark here because the text labels a checkbox; the fallback test expects the
// same words with "?" added as the question of the second box.
const std::string dataBox = "Удалить также данные: поездки, настройки и правки в админке";
constexpr uint32_t foreground = 0x00010000;  // MB_SETFOREGROUND, added by MessageBox

}  // namespace

TEST(ConfirmUninstall, TaskDialogAsShown) {
  FakeDialogs fake;
  fake.taskDialog(S_OK, 102, false);
  setup::uninstallAnswer a = setup::confirmUninstall();
  EXPECT_TRUE(a.proceed);
  EXPECT_FALSE(a.purge);
  // ASSERT rather than EXPECT, since the next line indexes the vector: without a recorded dialog
  // the test must stop instead of reading past the end.
  ASSERT_EQ(fake.taskDialogs.size(), 1u);
  const SeenTaskDialog& s = fake.taskDialogs[0];
  // This is the size of TASKDIALOGCONFIG with 8-byte pointers, so the expected value holds for
  // 64-bit builds only.
  EXPECT_EQ(s.cbSize, 160u);
  EXPECT_EQ(s.parent, 0u);
  EXPECT_EQ(s.flags, 0x0008u);
  EXPECT_EQ(s.commonButtons, 0u);
  EXPECT_EQ(s.title, title);
  EXPECT_EQ(s.icon, 1u);
  EXPECT_EQ(s.instruction, instruction);
  EXPECT_EQ(s.content, content);
  ASSERT_EQ(s.buttons.size(), 2u);
  EXPECT_EQ(s.buttons[0].id, 102);
  EXPECT_EQ(s.buttons[0].text, "Удалить");
  EXPECT_EQ(s.buttons[1].id, IDCANCEL);
  EXPECT_EQ(s.buttons[1].text, "Отмена");
  EXPECT_EQ(s.defaultButton, 102);
  EXPECT_EQ(s.verification, dataBox);
  EXPECT_EQ(s.footer, std::nullopt);
  EXPECT_TRUE(s.restZero);
  EXPECT_TRUE(fake.messageBoxes.empty());
}

// Each row scripts the button and the checkbox of a task dialog that succeeds, and no message box
// may follow, whichever button ends it.
TEST(ConfirmUninstall, Answers) {
  struct Case {
    int button;
    bool verified, proceed, purge;
  };
  const Case cases[] = {
      {102, false, true, false},
      {102, true, true, true},
      {IDCANCEL, true, false, true},  // ticked, then cancelled: nothing goes
      {IDCANCEL, false, false, false},
  };
  for (const Case& c : cases) {
    FakeDialogs fake;
    fake.taskDialog(S_OK, c.button, c.verified);
    setup::uninstallAnswer a = setup::confirmUninstall();
    EXPECT_EQ(a.proceed, c.proceed) << c.button << " " << c.verified;
    // The purge answer counts only with proceed. In the third row the box is ticked and the dialog
    // cancelled: proceed is false, so the true in the purge column is not compared.
    if (a.proceed) {
      EXPECT_EQ(a.purge, c.purge) << c.button << " " << c.verified;
    }
    EXPECT_TRUE(fake.messageBoxes.empty());
  }
}

TEST(ConfirmUninstall, MessageBoxFallback) {
  struct Case {
    // The length matters too: it is the exact number of boxes that must appear. {IDCANCEL} has one
    // entry, so a refusal must not lead to the question about the data.
    std::vector<int> boxes;  // answers, in order
    bool proceed, purge;
  };
  // MessageBox returns 0 when it fails. As the first answer that counts as a refusal; in {IDOK, 0}
  // the uninstall goes on but the data stays.
  const Case cases[] = {
      {{IDOK, IDNO}, true, false}, {{IDOK, IDYES}, true, true}, {{IDCANCEL}, false, false},
      {{0}, false, false},         {{IDOK, 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.boxes));
    FakeDialogs fake;
    // The failing dialog still carries button 102 and a ticked box. The {IDCANCEL} row expects
    // false for both answers, so the values that come with a failed call must be ignored.
    fake.taskDialog(E_FAIL, 102, true);
    for (int b : c.boxes) fake.messageBox(b);
    setup::uninstallAnswer a = setup::confirmUninstall();
    EXPECT_EQ(a.proceed, c.proceed);
    EXPECT_EQ(a.purge, c.purge);
    EXPECT_EQ(fake.unscripted, 0);
    ASSERT_EQ(fake.messageBoxes.size(), c.boxes.size());
    EXPECT_EQ(fake.messageBoxes[0].owner, 0u);
    EXPECT_EQ(fake.messageBoxes[0].caption, title);
    EXPECT_EQ(fake.messageBoxes[0].text, instruction + "\n\n" + content);
    EXPECT_EQ(fake.messageBoxes[0].flags, 33u | foreground);
    // Only the cases where the first box was answered with IDOK have a second one, which asks
    // about the data.
    if (c.boxes.size() == 2) {
      EXPECT_EQ(fake.messageBoxes[1].owner, 0u);
      EXPECT_EQ(fake.messageBoxes[1].caption, title);
      EXPECT_EQ(fake.messageBoxes[1].text, dataBox + "?");
      EXPECT_EQ(fake.messageBoxes[1].flags, 292u | foreground);
    }
  }
}

TEST(UninstallDone, TaskDialogAsShown) {
  FakeDialogs fake;
  fake.taskDialog(S_OK, IDCLOSE);
  setup::uninstallDone();
  ASSERT_EQ(fake.taskDialogs.size(), 1u);
  const SeenTaskDialog& s = fake.taskDialogs[0];
  EXPECT_EQ(s.parent, 0u);
  EXPECT_EQ(s.flags, 0x0008u);
  EXPECT_EQ(s.commonButtons, 0u);
  EXPECT_EQ(s.title, title);
  EXPECT_EQ(s.icon, 1u);
  EXPECT_EQ(s.instruction, "Rolva удалён");
  EXPECT_EQ(s.content, std::nullopt);
  ASSERT_EQ(s.buttons.size(), 1u);
  // The single button is labelled as closing but carries IDCANCEL as its id.
  EXPECT_EQ(s.buttons[0].id, IDCANCEL);
  EXPECT_EQ(s.buttons[0].text, "Закрыть");
  // No button has the id 0, and in that case a task dialog makes its first button the default.
  EXPECT_EQ(s.defaultButton, 0);
  EXPECT_EQ(s.verification, std::nullopt);
  EXPECT_EQ(s.footer, std::nullopt);
  EXPECT_TRUE(fake.messageBoxes.empty());
}

TEST(UninstallDone, MessageBoxFallback) {
  for (int answer : {IDOK, 0}) {  // a failing box changes nothing
    FakeDialogs fake;
    fake.taskDialog(E_FAIL, 0);
    fake.messageBox(answer);
    setup::uninstallDone();
    EXPECT_EQ(fake.unscripted, 0);
    ASSERT_EQ(fake.messageBoxes.size(), 1u);
    EXPECT_EQ(fake.messageBoxes[0].owner, 0u);
    EXPECT_EQ(fake.messageBoxes[0].caption, title);
    // The message box text ends with a full stop, while the task dialog's instruction has none.
    EXPECT_EQ(fake.messageBoxes[0].text, "Rolva удалён.");
    EXPECT_EQ(fake.messageBoxes[0].flags, 64u | foreground);
  }
}

// Rolva's links and entry without the program on this computer: only those
// are offered, Cancel is the default, and a box that fails is a refusal.
TEST(NotInstalledHere, OffersTheLinksAndTheEntryOnly) {
  const std::string notHere = "Rolva не установлен на этом компьютере";
  // When shown is S_OK, button decides and boxes is empty; when it is E_FAIL, the one entry in
  // boxes decides and button is irrelevant.
  struct Case {
    HRESULT shown;
    int button;
    std::vector<int> boxes;
    bool proceed;
  };
  const Case cases[] = {
      {S_OK, 103, {}, true},      {S_OK, IDCANCEL, {}, false}, {E_FAIL, 0, {IDOK}, true},
      {E_FAIL, 0, {IDCANCEL}, false}, {E_FAIL, 0, {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shown << " " << c.button << " " << testing::PrintToString(c.boxes));
    FakeDialogs fake;
    // The checkbox is scripted as ticked although this dialog must not have one, so the outcome
    // has to follow from the button alone.
    fake.taskDialog(c.shown, c.button, true);
    for (int b : c.boxes) fake.messageBox(b);
    EXPECT_EQ(setup::confirmRemoveLinksAndEntry(), c.proceed);
    EXPECT_EQ(fake.unscripted, 0);
    ASSERT_EQ(fake.taskDialogs.size(), 1u);
    const SeenTaskDialog& s = fake.taskDialogs[0];
    EXPECT_EQ(s.title, title);
    EXPECT_EQ(s.instruction, notHere);
    // The content is optional and is dereferenced below, so the test stops here if it is absent.
    ASSERT_TRUE(s.content);
    // Only this part of the content is fixed; the words around it may change without breaking the
    // test.
    EXPECT_NE(s.content->find("ярлыки «Rolva» и «Rolva — Админка» и запись в списке приложений"), std::string::npos);
    ASSERT_EQ(s.buttons.size(), 2u);
    EXPECT_EQ(s.buttons[0].id, 103);
    EXPECT_EQ(s.buttons[0].text, "Удалить ярлыки и запись");
    EXPECT_EQ(s.buttons[1].id, IDCANCEL);
    EXPECT_EQ(s.defaultButton, IDCANCEL);
    EXPECT_EQ(s.verification, std::nullopt) << "the data is not offered";
    ASSERT_EQ(fake.messageBoxes.size(), c.boxes.size());
    if (!c.boxes.empty()) {
      EXPECT_EQ(fake.messageBoxes[0].text, notHere + ".\n\n" + *s.content);
      EXPECT_EQ(fake.messageBoxes[0].flags, 33u | foreground);
    }
  }
  // The closing notice is checked in both forms: the task dialog is tried each time, and the
  // message box is scripted only for the round in which the dialog fails.
  for (HRESULT shown : {S_OK, E_FAIL}) {
    FakeDialogs fake;
    fake.taskDialog(shown, IDCANCEL);
    if (shown != S_OK) fake.messageBox(IDOK);
    setup::linksAndEntryRemoved();
    ASSERT_EQ(fake.taskDialogs.size(), 1u);
    EXPECT_EQ(fake.taskDialogs[0].instruction, "Ярлыки и запись Rolva удалены");
    if (shown != S_OK) {
      ASSERT_EQ(fake.messageBoxes.size(), 1u);
      EXPECT_EQ(fake.messageBoxes[0].text, "Ярлыки и запись Rolva удалены.");
    }
  }
}
