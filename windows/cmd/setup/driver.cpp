/*
 * Ties the command line, the flows and the exit code together. runFlow first rules out an elevated
 * run for the wrong user, then clears leftovers and starts the install or uninstall flow;
 * finishRun turns the error that comes back into an exit code, a log line and, for an interactive
 * run, a message.
 */
#include "driver.h"

#include <windows.h>
#include <shellapi.h>

#include "constants.h"
#include "elevation.h"
#include "install.h"
#include "leftovers.h"
#include "log.h"
#include "report.h"
#include "uninstall.h"
#include "win/utf16.h"

namespace setup {

std::vector<std::string> commandArgs() { return commandArgs(GetCommandLineW()); }

std::string_view elevationRefusalText(Refusal kind, bool uninstall) {
  switch (kind) {
    case Refusal::systemAccount:
      return uninstall ? "программа удаления запущена от имени системной учётной записи — запустите её от имени "
                         "пользователя, у которого установлен Rolva"
                       : "установщик запущен от имени системной учётной записи — запустите его от имени "
                         "пользователя, которому нужен Rolva";
    case Refusal::noDesktopShell:
      return uninstall ? "программа удаления запущена с правами администратора, а рабочий стол пользователя не "
                         "найден: неизвестно, у кого удалять Rolva — запустите её без прав администратора"
                       : "установщик запущен с правами администратора, а рабочий стол пользователя не найден: "
                         "неизвестно, для кого устанавливать Rolva — запустите его без прав администратора";
    // Serves Refusal::anotherAccount. Refusal::none would land here too, but runFlow asks for a
    // text only after a refusal, which always sets another kind.
    default:
      return uninstall ? "программа удаления запущена с правами администратора от имени другой учётной записи — "
                         "запустите её без прав администратора"
                       : "установщик запущен с правами администратора от имени другой учётной записи — "
                         "запустите его без прав администратора";
  }
}

win::Error runFlow(const options& opts, const std::string& exePath) {
  // Everything the setup writes belongs to the profile of the user it runs
  // as; elevated with another account's credentials, that is not the
  // profile of the user who sits at the desktop.
  Refusal kind = Refusal::none;
  // The reason goes to the log with its account names, while the user gets the plain text chosen
  // by kind. Returning here keeps the sweep and both flows from touching the wrong profile.
  if (const std::string why = elevationRefusal(&kind); !why.empty()) {
    logLine(why);
    return win::Error::New(std::string(elevationRefusalText(kind, opts.uninstall)));
  }
  // What an ended run's self-deletion left goes first, whatever this run
  // does next.
  sweepEndedRuns();
  return opts.uninstall ? uninstall(opts, exePath) : install(opts, exePath);
}

int finishRun(const options& opts, const win::Error& err, ReportFn report) {
  if (!err) return 0;
  // Tested before the general case, so that a declined confirmation, wrapped or not, gives 2
  // without a report instead of 1.
  if (err.is(errCancelled)) {
    logLine("cancelled");
    return 2;
  }
  logf("error: %v", err);
  // A null report is allowed: the error is still logged and the code is still 1.
  if (!opts.silent && report) report(opts.uninstall ? "Удаление не завершено" : "Установка не завершена", err);
  return 1;
}

int finishRun(const options& opts, const win::Error& err) { return finishRun(opts, err, showError); }

}  // namespace setup
