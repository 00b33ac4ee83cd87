// The error report at the end of a failed interactive run, through fake
// procedures: its task dialog and its message-box form.
#include <gtest/gtest.h>

#include "constants.h"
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

// The system's message for a code in Russian, as FormatMessage gives it;
// the user's default language where there is none.
std::string russian(DWORD code) {
  for (DWORD lang : {DWORD(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT)), DWORD(0)}) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (!n) continue;
    std::wstring w(buf, n);
    LocalFree(buf);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n')) w.pop_back();
    return win::fromUtf16(w);
  }
  return {};
}

// What the user reads: the system's message in Russian (the log keeps it in
// English).
std::string shownText() { return "не удалось создать папку C:\\Apps\\Rolva: " + russian(ERROR_ACCESS_DENIED); }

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
  ASSERT_FALSE(russian(ERROR_ACCESS_DENIED).empty());
  EXPECT_EQ(err.text(), "не удалось создать папку C:\\Apps\\Rolva: " + win::systemMessage(ERROR_ACCESS_DENIED));
  EXPECT_EQ(err.userText(), shownText());
  // A code without a system message, and a text of the setup's own, stay.
  const win::Error plain = win::Errorf("не удалось: %w", win::Error::Win(0x2000FFFF));
  EXPECT_EQ(plain.userText(), plain.text());
}
