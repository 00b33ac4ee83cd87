/*
 * Words and shows the dialogs of an interactive install: the question before it, the result after
 * it and a warning when the program does not start. Each is tried as a task dialog first; if Show
 * reports an error, the same text goes into plain message boxes, so the user still gets an answer
 * through. The templates hold the fixed parts, and the callers fill in what depends on the run.
 */
#include "install_dialogs.h"

#include <windows.h>
#include <commctrl.h>

#include "constants.h"
#include "dialog_buttons.h"
#include "log.h"
#include "registration.h"
#include "win/dialog.h"
#include "win/format.h"

namespace setup {

namespace {

constexpr int32_t installButton = 100;
constexpr int32_t launchButton = 101;
constexpr uintptr_t setupIcon = 1;  // icon group 1 of the setup's own executable

constexpr std::string_view dialogTitle = "Установка Rolva";

constexpr std::string_view description =
    "Два ярлыка: «Rolva» — приложение пассажира и водителя, «Rolva — Админка» — управление сервисом. "
    "Данные у них общие: правила из админки сразу приходят в приложение. Работает без интернета. "
    "Ставится только для вашей учётной записи, права администратора не нужны.";

// DefaultButton names a button that does not exist yet: confirmInstall must add one with the id
// installButton before Show.
win::TaskDialog confirmTemplate() {
  win::TaskDialog d;
  d.Title = dialogTitle;
  d.Content = description;
  d.CommandLinks = true;
  d.DefaultButton = installButton;
  d.Verification = "Создать ярлыки на рабочем столе";
  d.VerificationChecked = true;
  d.Footer = win::format("Версия %s.", version);
  d.Icon = setupIcon;
  return d;
}

win::TaskDialog finishTemplate() {
  win::TaskDialog d;
  d.Title = dialogTitle;
  d.Instruction = "Rolva установлен";
  d.Buttons = {{launchButton, "Запустить"}, closeButton()};
  d.DefaultButton = launchButton;
  d.Icon = setupIcon;
  return d;
}

// A link as the user knows it: its file name without ".lnk", in guillemets.
std::string linkName(std::string_view file) {
  // The match is case-sensitive: "Rolva.lnk" becomes «Rolva», while a name ending in ".LNK" keeps
  // its ending.
  if (file.ends_with(".lnk")) file.remove_suffix(4);
  return "«" + std::string(file) + "»";
}

// Returns the sentence without its full stop, which finishInstall adds. The cases run from most to
// least specific, so their order matters.
std::string shortcutSentence(bool desktop, bool startMenuOK, const std::string& program,
                             std::span<const std::string_view> desktopFailed) {
  const std::string links = "Ярлыки «Rolva» и «Rolva — Админка» — ";
  if (startMenuOK && !desktopFailed.empty() && desktopFailed.size() < std::size(shortcuts)) {
    // Some of them failed: those are named.
    std::string failed = desktopFailed.size() == 1 ? "ярлык " : "ярлыки ";
    for (size_t i = 0; i < desktopFailed.size(); ++i)
      failed += (i ? " и " : "") + linkName(desktopFailed[i]);
    return links + "в меню «Пуск»; " + failed + " на рабочем столе создать не удалось";
  }
  // The partial case has returned above, so here at least as many links failed as there are
  // shortcuts, and naming them would add nothing.
  if (startMenuOK && !desktopFailed.empty()) return links + "в меню «Пуск»; на рабочем столе их создать не удалось";
  if (startMenuOK) return links + "в меню «Пуск»" + (desktop ? " и на рабочем столе" : "");
  if (desktop) return links + "на рабочем столе";
  // With no link to click, the program's path is the user's way to find it.
  return "Ярлыки создать не удалось, программа — " + program;
}

}  // namespace

installAnswer confirmInstall(const std::string& dir) {
  const std::string installed = installedVersion();
  std::string instruction, verb;
  // An empty version means a first install; any version that differs from this one is worded as an
  // update, an equal one as a reinstall.
  if (installed.empty()) {
    instruction = "Установить Rolva?";
    verb = "Установить";
  } else if (installed != version) {
    instruction = win::format("Обновить Rolva до версии %s?", version);
    verb = "Обновить";
  } else {
    instruction = "Установить Rolva заново?";
    verb = "Переустановить";
  }

  win::TaskDialog d = confirmTemplate();
  d.Instruction = instruction;
  // With command links every custom button is one: Cancel is the second.
  d.Buttons = {{installButton, verb + "\nПапка: " + dir}, cancelButton()};
  auto r = d.Show();
  // Any button but the install one counts as a refusal.
  if (r.err.ok()) return {r.button == installButton, r.verified};

  logf("TaskDialog unavailable (%v) — message boxes", r.err);
  const std::string text = instruction + "\n\n" + std::string(description) + "\n\nПапка: " + dir;
  // A message box has no checkbox, so the desktop links need a second question, asked only after
  // OK.
  if (win::MessageBox(0, d.Title, text, MB_OKCANCEL | MB_ICONQUESTION, messageBoxCaptions) != IDOK)
    return {false, false};
  bool desktop = win::MessageBox(0, d.Title, "Создать ярлыки на рабочем столе?", MB_YESNO | MB_ICONQUESTION,
                                 messageBoxCaptions) == IDYES;
  return {true, desktop};
}

bool finishInstall(bool desktop, bool startMenuOK, const std::string& program,
                   std::span<const std::string_view> desktopFailed) {
  win::TaskDialog d = finishTemplate();
  d.Content = shortcutSentence(desktop, startMenuOK, program, desktopFailed) + ".";
  auto r = d.Show();
  // Closing the dialog any other way leaves the program unstarted.
  if (r.err.ok()) return r.button == launchButton;

  const std::string text = d.Instruction + ".\n\n" + d.Content + "\n\nЗапустить сейчас?";
  return win::MessageBox(0, d.Title, text, MB_YESNO | MB_ICONINFORMATION, messageBoxCaptions) == IDYES;
}

void launchRefused(const win::Error& why) {
  win::TaskDialog d;
  d.Title = dialogTitle;
  d.Instruction = "Rolva установлен";
  d.Content = "программа установлена, но не запустилась: " + why.userText();
  d.Buttons = {closeButton()};
  // TD_WARNING_ICON is a resource id dressed as a pointer; Icon takes it as a number, like
  // setupIcon.
  d.Icon = reinterpret_cast<uintptr_t>(TD_WARNING_ICON);
  // There is nothing to choose here, so only a failure to show the dialog matters.
  if (d.Show().err.ok()) return;
  win::MessageBox(0, d.Title, d.Instruction + ".\n\n" + d.Content, MB_OK | MB_ICONWARNING, messageBoxCaptions);
}

}  // namespace setup
