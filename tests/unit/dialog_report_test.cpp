// The error report at the end of a failed interactive run, through fake
// procedures: its task dialog and its message-box form.
#include <gtest/gtest.h>

#include "constants.h"
#include "driver.h"
#include "log.h"
#include "report.h"
#include "testutil.h"
#include "win/format.h"
#include "win/utf16.h"

using testutil::FakeDialogs;

namespace {

win::Error sampleError() {
  win::Error cause = win::Error::Win(ERROR_ACCESS_DENIED);
  return win::Errorf("не удалось создать папку C:\\Apps\\Rolva: %w", cause);
}

// What the user reads: the setup's own Russian words for the code, on any
// Windows (the log keeps the system's English message).
std::string shownText() { return "не удалось создать папку C:\\Apps\\Rolva: отказано в доступе"; }

}  // namespace

TEST(ShowError, TaskDialog) {
  const win::Error err = sampleError();
  const std::string content = shownText() + "\n\nПодробности — в журнале: " + testutil::logFile();
  for (const std::string headline : {"Установка не завершена", "Удаление не завершено"}) {
    size_t mark = testutil::logMark();
    void* log = setup::openLog();
    FakeDialogs fake;
    fake.taskDialog(S_OK, 8);
    setup::showError(headline, err);
    setup::closeLog(log);
    ASSERT_EQ(fake.taskDialogs.size(), 1u);
    const auto& s = fake.taskDialogs[0];
    EXPECT_EQ(s.cbSize, 160u);
    EXPECT_EQ(s.parent, 0u);
    EXPECT_EQ(s.instance, reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    EXPECT_EQ(s.flags, 0x0008u);
    EXPECT_EQ(s.commonButtons, 0u);
    EXPECT_EQ(s.title, "Rolva");
    EXPECT_EQ(s.icon, 0xFFFEu);
    EXPECT_EQ(s.instruction, headline);
    EXPECT_EQ(s.content, content);
    ASSERT_EQ(s.buttons.size(), 1u);
    EXPECT_EQ(s.buttons[0].id, IDCANCEL);
    EXPECT_EQ(s.buttons[0].text, "Закрыть") << "in Russian, whatever the language of Windows";
    EXPECT_EQ(s.defaultButton, 0);
    EXPECT_EQ(s.verification, std::nullopt);
    EXPECT_EQ(s.footer, std::nullopt);
    EXPECT_TRUE(s.restZero);
    EXPECT_TRUE(fake.messageBoxes.empty());
    EXPECT_TRUE(testutil::logSince(mark).empty()) << "the report logs nothing";
  }
}

TEST(ShowError, MessageBoxFallback) {
  const win::Error err = sampleError();
  for (int answer : {IDOK, 0}) {  // a failing box changes nothing
    void* log = setup::openLog();
    FakeDialogs fake;
    fake.taskDialog(E_FAIL, 8);
    fake.messageBox(answer);
    setup::showError("Установка не завершена", err);
    setup::closeLog(log);
    ASSERT_EQ(fake.messageBoxes.size(), 1u);
    EXPECT_EQ(fake.messageBoxes[0].owner, 0u);
    EXPECT_EQ(fake.messageBoxes[0].caption, "Rolva");
    EXPECT_EQ(fake.messageBoxes[0].text, "Установка не завершена.\n\n" + shownText() +
                                             "\n\nПодробности — в журнале: " + testutil::logFile());
    EXPECT_EQ(fake.messageBoxes[0].flags, 0x10010u);
    EXPECT_EQ(fake.unscripted, 0);
  }
}

TEST(ShowError, WithoutALogNamesNone) {
  // No log could be opened: the report does not point to a file that holds
  // nothing of this run, in either form.
  const win::Error err = sampleError();
  void* log = setup::openLog();
  setup::closeLog(log);
  FakeDialogs fake;
  fake.taskDialog(S_OK, 8);
  setup::showError("Установка не завершена", err);
  ASSERT_EQ(fake.taskDialogs.size(), 1u);
  EXPECT_EQ(fake.taskDialogs[0].content, shownText());

  FakeDialogs fallback;
  fallback.taskDialog(E_FAIL, 8);
  fallback.messageBox(IDOK);
  setup::showError("Удаление не завершено", err);
  ASSERT_EQ(fallback.messageBoxes.size(), 1u);
  EXPECT_EQ(fallback.messageBoxes[0].text, "Удаление не завершено.\n\n" + shownText());
}

// The log keeps the English text while the dialog shows the Russian one.
TEST(ShowError, SystemMessagesInRussianForTheUserOnly) {
  const win::Error err = sampleError();
  EXPECT_EQ(err.text(), "не удалось создать папку C:\\Apps\\Rolva: " + win::systemMessage(ERROR_ACCESS_DENIED));
  EXPECT_EQ(err.userText(), shownText());
  // A code without a system message reads as words with its number, a text
  // of the setup's own stays.
  const win::Error plain = win::Errorf("не удалось: %w", win::Error::Win(0x2000FFFF));
  EXPECT_EQ(plain.text(), "не удалось: winapi error #536936447");
  EXPECT_EQ(plain.userText(), "не удалось: Windows сообщила об ошибке с кодом 0x2000FFFF");
}

// A failed run as the driver ends it: the log line has the system's English
// message, the report the Russian words, for the error's cause and for an
// error written beside it.
TEST(ShowError, TheLogStaysEnglish) {
  const win::Error denied = win::Error::Win(ERROR_ACCESS_DENIED);
  const win::Error busy = win::Error::Win(ERROR_SHARING_VIOLATION);
  const win::Error err = win::Errorf("не удалось записать C:\\A\\Rolva.exe: %w",
                                     win::Errorf("%w (прежний файл оставлен как C:\\A\\Rolva.exe.old: %v)",
                                                 denied, busy));
  setup::options opts;
  size_t mark = testutil::logMark();
  void* log = setup::openLog();
  FakeDialogs fake;
  fake.taskDialog(S_OK, 8);
  EXPECT_EQ(setup::finishRun(opts, err), 1);
  setup::closeLog(log);
  const auto lines = testutil::logSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "error: не удалось записать C:\\A\\Rolva.exe: " + win::systemMessage(ERROR_ACCESS_DENIED) +
                          " (прежний файл оставлен как C:\\A\\Rolva.exe.old: " +
                          win::systemMessage(ERROR_SHARING_VIOLATION) + ")");
  ASSERT_EQ(fake.taskDialogs.size(), 1u);
  EXPECT_EQ(fake.taskDialogs[0].content,
            "не удалось записать C:\\A\\Rolva.exe: отказано в доступе (прежний файл оставлен как "
            "C:\\A\\Rolva.exe.old: файл занят другой программой)\n\nПодробности — в журнале: " +
                testutil::logFile());
}
