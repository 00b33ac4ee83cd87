// The message boxes that stand in for task dialogs, in a real window: their
// buttons read in Russian whatever the language of Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>

#include "dialog_buttons.h"
#include "testutil.h"
#include "win/dialog.h"

using namespace testutil;

TEST(MessageBoxUi, ButtonsInRussian) {
  const struct {
    uint32_t flags;
    std::map<int, std::string> buttons;
    int press;
  } cases[] = {
      {MB_OKCANCEL | MB_ICONQUESTION, {{IDOK, "ОК"}, {IDCANCEL, "Отмена"}}, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, {{IDYES, "Да"}, {IDNO, "Нет"}}, IDYES},
      {MB_OK | MB_ICONERROR, {{IDOK, "ОК"}}, IDOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    int result = -1;
    Thread box([&] { result = win::MessageBox(0, "Проверка кнопок", "Текст", c.flags, setup::messageBoxCaptions); });
    HWND w = waitDialog(GetCurrentProcessId(), "Проверка кнопок", 30000);
    ASSERT_NE(w, nullptr);
    // The captions are set as the box opens: read them once it shows.
    std::map<int, std::string> seen;
    for (const Control& b : controls(w))
      if (b.cls == "Button" && IsWindowVisible(b.hwnd)) seen[b.id] = b.text;
    EXPECT_EQ(seen, c.buttons);
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(c.press, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, c.press)));
    box.join();
    EXPECT_EQ(result, c.press);
  }
}
