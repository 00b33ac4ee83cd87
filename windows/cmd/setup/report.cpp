#include "report.h"

#include <windows.h>
#include <commctrl.h>

#include "constants.h"
#include "log.h"
#include "win/dialog.h"
#include "win/format.h"

namespace setup {

void showError(const std::string& headline, const win::Error& err) {
  const std::string content = win::format("%v\n\nПодробности — в журнале: %s", err, logPath());

  win::TaskDialog d;
  d.Title = productName;
  d.Instruction = headline;
  d.Content = content;
  d.CommonButtons = TDCBF_CLOSE_BUTTON;
  d.Icon = reinterpret_cast<uintptr_t>(TD_ERROR_ICON);
  if (d.Show().err.ok()) return;

  // Task dialogs unavailable: the same report in a message box.
  win::MessageBox(0, std::string(productName), headline + ".\n\n" + content, MB_OK | MB_ICONERROR);
}

}  // namespace setup
