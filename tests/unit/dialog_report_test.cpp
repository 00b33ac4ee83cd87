// The error report at the end of a failed interactive run, through fake
// procedures: its task dialog and its message-box form.
#include <gtest/gtest.h>

#include "constants.h"
#include "log.h"
#include "report.h"
#include "testutil.h"
#include "win/format.h"

using testutil::FakeDialogs;

namespace {

win::Error sampleError() {
  win::Error cause = win::Error::Win(ERROR_ACCESS_DENIED);
  return win::Errorf("не удалось создать папку C:\\Apps\\Rolva: %w", cause);
}

}  // namespace

TEST(ShowError, TaskDialog) {
  const win::Error err = sampleError();
  const std::string content = err.text() + "\n\nПодробности — в журнале: " + testutil::logFile();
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
    EXPECT_EQ(s.commonButtons, 0x20u);
    EXPECT_EQ(s.title, "Rolva");
    EXPECT_EQ(s.icon, 0xFFFEu);
    EXPECT_EQ(s.instruction, headline);
    EXPECT_EQ(s.content, content);
    EXPECT_EQ(s.buttonCount, 0u);
    EXPECT_TRUE(s.buttonsNull);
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
    FakeDialogs fake;
    fake.taskDialog(E_FAIL, 8);
    fake.messageBox(answer);
    setup::showError("Установка не завершена", err);
    ASSERT_EQ(fake.messageBoxes.size(), 1u);
    EXPECT_EQ(fake.messageBoxes[0].owner, 0u);
    EXPECT_EQ(fake.messageBoxes[0].caption, "Rolva");
    EXPECT_EQ(fake.messageBoxes[0].text, "Установка не завершена.\n\n" + err.text() +
                                             "\n\nПодробности — в журнале: " + testutil::logFile());
    EXPECT_EQ(fake.messageBoxes[0].flags, 0x10010u);
    EXPECT_EQ(fake.unscripted, 0);
  }
}
