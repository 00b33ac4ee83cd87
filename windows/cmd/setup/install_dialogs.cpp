#include "install_dialogs.h"

#include <windows.h>
#include <commctrl.h>

#include "constants.h"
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

win::TaskDialog confirmTemplate() {
  win::TaskDialog d;
  d.Title = dialogTitle;
  d.Content = description;
  d.CommandLinks = true;
  d.CommonButtons = TDCBF_CANCEL_BUTTON;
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
  d.Buttons = {{launchButton, "Запустить"}};
  d.CommonButtons = TDCBF_CLOSE_BUTTON;
  d.DefaultButton = launchButton;
  d.Icon = setupIcon;
  return d;
}

std::string shortcutSentence(bool desktop, bool startMenuOK, const std::string& program, bool desktopFailed) {
  const std::string links = "Ярлыки «Rolva» и «Rolva — Админка» — ";
  if (startMenuOK && desktopFailed) return links + "в меню «Пуск»; на рабочем столе их создать не удалось";
  if (startMenuOK) return links + "в меню «Пуск»" + (desktop ? " и на рабочем столе" : "");
  if (desktop) return links + "на рабочем столе";
  return "Ярлыки создать не удалось, программа — " + program;
}

}  // namespace

installAnswer confirmInstall(const std::string& dir) {
  const std::string installed = installedVersion();
  std::string instruction, verb;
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
  d.Buttons = {{installButton, verb + "\nПапка: " + dir}};
  auto r = d.Show();
  if (r.err.ok()) return {r.button == installButton, r.verified};

  logf("TaskDialog unavailable (%v) — message boxes", r.err);
  const std::string text = instruction + "\n\n" + std::string(description) + "\n\nПапка: " + dir;
  if (win::MessageBox(0, d.Title, text, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return {false, false};
  bool desktop = win::MessageBox(0, d.Title, "Создать ярлыки на рабочем столе?", MB_YESNO | MB_ICONQUESTION) == IDYES;
  return {true, desktop};
}

bool finishInstall(bool desktop, bool startMenuOK, const std::string& program, bool desktopFailed) {
  win::TaskDialog d = finishTemplate();
  d.Content = shortcutSentence(desktop, startMenuOK, program, desktopFailed) + ".";
  auto r = d.Show();
  if (r.err.ok()) return r.button == launchButton;

  const std::string text = d.Instruction + ".\n\n" + d.Content + "\n\nЗапустить сейчас?";
  return win::MessageBox(0, d.Title, text, MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

}  // namespace setup
