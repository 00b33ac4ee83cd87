/*
 * Shows the questions and the closing reports of the uninstall, in Russian. A builder fills a task
 * dialog, and the function that shows it turns the result into a plain answer. When the task
 * dialog reports an error, the same texts go into message boxes, so both forms keep one wording.
 * Nothing on the machine is changed here: the caller acts on the answers.
 */
#include "uninstall_dialogs.h"

#include <string>

#include "dialog_buttons.h"
#include "win/dialog.h"

namespace setup {

namespace {

constexpr int32_t removeButton = 102;
constexpr uintptr_t setupIcon = 1;

// Message-box flags of the fallbacks (MessageBox adds MB_SETFOREGROUND).
constexpr uint32_t okCancelQuestion = 33;  // MB_OKCANCEL | MB_ICONQUESTION
// 4 + 32 + 256: the second button, No, is the default, so pressing Enter keeps the data.
constexpr uint32_t yesNoQuestion = 292;    // MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2
constexpr uint32_t okInformation = 64;     // MB_OK | MB_ICONINFORMATION
constexpr uint32_t okWarning = 48;         // MB_OK | MB_ICONWARNING
// What MessageBox returns for OK and Yes. It returns 0 on failure, which matches neither, so a box
// that could not be shown does not count as consent.
constexpr int idOK = 1, idYes = 6;

const char* const title = "Удаление Rolva";
const char* const dataQuestion = "Удалить также данные: поездки, настройки и правки в админке";

win::TaskDialog confirmUninstallDialog() {
  win::TaskDialog d;
  d.Title = title;
  d.Instruction = "Удалить Rolva с этого компьютера?";
  d.Content = "Будут удалены программа, ярлыки «Rolva» и «Rolva — Админка» и запись в списке приложений.";
  d.Buttons = {{removeButton, "Удалить"}, cancelButton()};
  d.DefaultButton = removeButton;
  // A check box in this dialog; the fallback asks it as a second box, with a question mark added.
  d.Verification = dataQuestion;
  d.Icon = setupIcon;
  return d;
}

// The links left in a folder that could not be reached.
std::string linksLeftText(const linksLeft& left) {
  // Both flags are tested first, because either test below would match then too and name only one
  // folder. With neither set the text is empty, which uninstallDone takes as nothing to warn
  // about.
  if (left.startMenu && left.desktop)
    return "Ярлыки в меню «Пуск» и на рабочем столе не удалены: их папки недоступны — удалите ярлыки сами, "
           "когда папки снова будут доступны.";
  if (left.startMenu)
    return "Ярлыки в меню «Пуск» не удалены: папка меню «Пуск» недоступна — удалите их сами, когда она снова "
           "будет доступна.";
  if (left.desktop)
    return "Ярлыки на рабочем столе не удалены: папка рабочего стола недоступна — удалите их сами, когда она "
           "снова будет доступна.";
  return {};
}

win::TaskDialog uninstallDoneDialog(const linksLeft& left) {
  win::TaskDialog d;
  d.Title = title;
  d.Instruction = "Rolva удалён";
  d.Content = linksLeftText(left);
  d.Buttons = {closeButton()};
  d.Icon = setupIcon;
  return d;
}

// Rolva's links and entry without the program on this computer.
constexpr int32_t removeLinksButton = 103;

win::TaskDialog notHereDialog() {
  win::TaskDialog d;
  d.Title = title;
  d.Instruction = "Rolva не установлен на этом компьютере";
  d.Content = "Остались только ярлыки «Rolva» и «Rolva — Админка» и запись в списке приложений — например, от "
              "установки на другом компьютере. Удалённые здесь, они пропадут и там; программа и данные останутся.";
  d.Buttons = {{removeLinksButton, "Удалить ярлыки и запись"}, cancelButton()};
  d.DefaultButton = 2;  // IDCANCEL: nothing goes unless the user asks for it
  d.Icon = setupIcon;
  return d;
}

win::TaskDialog linksRemovedDialog() {
  win::TaskDialog d;
  d.Title = title;
  d.Instruction = "Ярлыки и запись Rolva удалены";
  d.Buttons = {closeButton()};
  d.Icon = setupIcon;
  return d;
}

}  // namespace

bool confirmRemoveLinksAndEntry() {
  const win::TaskDialog d = notHereDialog();
  win::TaskDialog::Result r = d.Show();
  // Closing the dialog any other way, Cancel included, yields another button and so a refusal.
  if (!r.err) return r.button == removeLinksButton;
  return win::MessageBox(0, d.Title, d.Instruction + ".\n\n" + d.Content, okCancelQuestion, messageBoxCaptions) ==
         idOK;
}

void linksAndEntryRemoved() {
  const win::TaskDialog d = linksRemovedDialog();
  if (d.Show().err) win::MessageBox(0, d.Title, d.Instruction + ".", okInformation, messageBoxCaptions);
}

uninstallAnswer confirmUninstall() {
  const win::TaskDialog d = confirmUninstallDialog();
  win::TaskDialog::Result r = d.Show();
  // The check box state is passed on even after Cancel, so purge means something only when proceed
  // is true.
  if (!r.err) return {r.button == removeButton, r.verified};

  if (win::MessageBox(0, d.Title, d.Instruction + "\n\n" + d.Content, okCancelQuestion, messageBoxCaptions) != idOK)
    return {};
  bool purge = win::MessageBox(0, d.Title, d.Verification + "?", yesNoQuestion, messageBoxCaptions) == idYes;
  return {true, purge};
}

void uninstallDone(const linksLeft& left) {
  const win::TaskDialog d = uninstallDoneDialog(left);
  if (!d.Show().err) return;
  // Without links left behind there is no second paragraph, and the box informs instead of
  // warning.
  if (d.Content.empty()) {
    win::MessageBox(0, d.Title, d.Instruction + ".", okInformation, messageBoxCaptions);
  } else {
    win::MessageBox(0, d.Title, d.Instruction + ".\n\n" + d.Content, okWarning, messageBoxCaptions);
  }
}

}  // namespace setup
