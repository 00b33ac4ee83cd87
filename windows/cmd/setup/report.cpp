#include "report.h"

#include <windows.h>
#include <commctrl.h>

#include "constants.h"
#include "dialog_buttons.h"
#include "log.h"
#include "win/dialog.h"
#include "win/format.h"

namespace setup {

void showError(const std::string& headline, const win::Error& err) {
  // The log is named only when this run's lines are in it.
  std::string content = err.userText();
  if (logOpen()) content += win::format("\n\nПодробности — в журнале: %s", logPath());

  win::TaskDialog d;
  d.Title = productName;
  d.Instruction = headline;
  d.Content = content;
  d.Buttons = {closeButton()};
  d.Icon = reinterpret_cast<uintptr_t>(TD_ERROR_ICON);
  if (d.Show().err.ok()) return;

  // Task dialogs unavailable: the same report in a message box.
  win::MessageBox(0, std::string(productName), headline + ".\n\n" + content, MB_OK | MB_ICONERROR, messageBoxCaptions);
}

}  // namespace setup
