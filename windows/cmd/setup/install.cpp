#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "install.h"

#include "close_app.h"
#include "copy_file.h"
#include "constants.h"
#include "elevation.h"
#include "flow_steps.h"
#include "fs.h"
#include "install_dialogs.h"
#include "install_folder.h"
#include "install_steps.h"
#include "known_folders.h"
#include "leftovers.h"
#include "log.h"
#include "path.h"
#include "payload.h"
#include "run_guard.h"
#include "system_program.h"
#include "win/format.h"
#include "win/shell.h"

namespace setup {

namespace {

constexpr std::string_view dialogTitle = "Установка Rolva";

// The install folder: /D=, else the registered folder when it can serve as
// one, else the default; made absolute. Empty when none is known.
std::string chooseFolder(const options& opts) {
  std::string dir = opts.dir;
  bool registered = false;
  if (dir.empty()) dir = usableInstalledDir(registered);
  if (dir.empty()) dir = defaultDir();
  return dir.empty() ? dir : absPath(dir);
}

// The install folder, checked: a full path that the shell's paths fit.
win::Error chooseInstallFolder(const options& opts, std::string& dir) {
  // A relative folder would be resolved against the current folder, which
  // a deployment tool chooses (often System32).
  if (!opts.dir.empty() && !isFullyQualified(opts.dir))
    return win::Error::New(win::format(
        "не удалось определить папку для установки: путь %s неполный — укажите полный путь ключом\u00A0/D=, "
        "например\u00A0/D=C:\\Apps\\Rolva",
        opts.dir));
  dir = chooseFolder(opts);
  if (dir.empty())
    return win::Error::New(
        "не удалось определить папку для установки: папка программ пользователя неизвестна — укажите папку "
        "ключом\u00A0/D=");
  if (!fitsShellPaths(dir))
    return win::Error::New(win::format(
        "путь к папке установки %s слишком длинный: с таким путём не работают ярлыки и удаление из списка "
        "приложений Windows — укажите ключом\u00A0/D= папку с путём покороче",
        dir));
  return {};
}

// What interrupted runs of ours left in the folder and elsewhere goes
// first; the running setup's own file stays, whatever its name.
void sweepBefore(const std::string& dir, const std::string& exePath) {
  FileIdentity self;
  if (identityOf(exePath, self)) self = {};
  sweepLeftovers(dir, self);
}

}  // namespace

std::string defaultDir() {
  // Only looked up: the folder is made after the confirmation, by the flow.
  std::string root = knownFolder(FOLDERID_UserProgramFiles, KF_FLAG_DONT_VERIFY);
  if (!isFullyQualified(root)) root.clear();
  if (root.empty()) {
    const std::string local = getEnv("LOCALAPPDATA");
    // A relative value would let the current folder decide.
    if (!isFullyQualified(local)) return {};
    root = joinPath(local, "Programs");
  }
  return joinPath(root, std::string(productName));
}

win::Error launch(const std::string& program, const std::string& dir, bool elevated) {
  if (!elevated) return win::Run(program, "", dir);
  // Explorer starts the program for the desktop shell, with the user's
  // ordinary rights rather than this process's elevated ones.
  const std::string explorer = windowsProgram("explorer.exe");
  if (explorer.empty()) return win::Error::Win(ERROR_PATH_NOT_FOUND);
  return win::Run(explorer, "\"" + program + "\"", "");
}

win::Error launch(const std::string& program, const std::string& dir) {
  return launch(program, dir, isElevated());
}

win::Error prepareProgram(const std::string& program, const Packed& gz, std::string_view digest, uint64_t& size) {
  win::Error damaged;
  Unpacked unpacked;
  win::Error err = prepareReplacement(program, [&](void* file) {
    win::Error e = unpackToFile(gz, digest, file, unpacked);
    if (e && !unpacked.writeFailed) damaged = e;
    return e;
  });
  if (damaged) return damaged;
  if (err) return win::Errorf("не удалось записать %s: %w", program, err);
  size = unpacked.size;
  return {};
}

win::Error prepareUninstaller(const std::string& uninstaller, const std::string& exePath) {
  bool reading = false;
  win::Error err =
      prepareReplacement(uninstaller, [&](void* file) { return copyFileData(exePath, file, reading); });
  if (!err) return {};
  if (reading) return win::Errorf("не удалось прочитать установщик: %w", err);
  return win::Errorf("не удалось записать программу удаления: %w", err);
}

win::Error install(const options& opts, const std::string& exePath) {
  // One run at a time while the machine changes: a silent run waits for
  // another at once, an interactive one once the user has said yes.
  RunGuard guard;
  if (opts.silent) {
    if (win::Error err = guard.take()) return err;
  }
  std::string dir;
  if (win::Error err = chooseInstallFolder(opts, dir)) return err;
  bool desktop = !opts.noDesktop;
  if (!opts.silent) {
    installAnswer answer = confirmInstall(dir);
    if (!answer.proceed) return errCancelled;
    desktop = answer.desktop;
    if (win::Error err = guard.take(GuardWait{dialogTitle, "Другая установка или удаление Rolva ещё не завершены. "
                                                           "Установка подождёт их окончания не дольше минуты."}))
      return err;
  }
  logf("install to %s, desktop shortcuts: %v", dir, desktop);
  sweepBefore(dir, exePath);

  // The changes, in order. A step that fails has put back what it changed
  // itself; the journal then undoes the steps before it, newest first, and
  // the run leaves the state it found. Everything new is written and
  // checked, and the links and the registration stand, before the running
  // program is closed: only the moves remain for then.
  //
  //   step                   changes                            a failure later on        flush
  //   makeInstallFolder      the folder, its missing parents    removes those made        -
  //   files.write            program.new, uninstaller.new       removes both              each, before its rename
  //                          (the latter on a thread, awaited by files.uninstallerWritten before closeApp)
  //   files.checkOldFree     nothing                            -                         -
  //   files.placeProgram...  the program, where none stood      removes it (with files)   (program.new's)
  //   findLinkFolders        the Start menu's folder if missing removes it (with folders) -
  //   links.write            the links, old ones kept           puts each back as it was  each, before its rename
  //   registration.write     the uninstall entry, App Paths     puts the old values back  -
  //   closeApp               closes the running program         -                         -
  //   files.move             both files renamed into place      puts the files back first (the .new files')
  //   journal.keep           the old files' side names and the old links' kept entries go
  Journal journal;
  MadeFolders folders;
  NewFiles files(dir, exePath);
  LinkFolders where;
  Links links;
  Registration registration;
  if (win::Error err = makeInstallFolder(dir, folders, journal)) return journal.undo(err);
  if (win::Error err = files.write(journal)) return journal.undo(err);
  if (win::Error err = files.checkOldFree()) return journal.undo(err);
  if (win::Error err = files.placeProgramWhereNoneStands()) return journal.undo(err);
  if (win::Error err = findLinkFolders(folders, where)) return journal.undo(err);
  if (win::Error err = links.write(files.program, dir, where, desktop, journal)) return journal.undo(err);
  if (win::Error err = registration.write(dir, files.program, files.programSize, journal)) return journal.undo(err);
  if (win::Error err = files.uninstallerWritten()) return journal.undo(err);
  if (win::Error err = closeApp()) return journal.undo(err);
  if (win::Error err = files.move()) return journal.undo(err);
  journal.keep();

  // What follows changes nothing a failure would need to undo.
  if (!files.programFirst) links.announce();
  if (!desktop) removeOldDesktopLinks(where);
  logLine("installed");
  // Nothing changes after this: another run may go on while the user reads
  // the last dialog or the program starts.
  guard.release();

  // A program that does not start (Smart App Control, AppLocker or a
  // scanner may refuse a fresh one) leaves the install whole: it is logged
  // and, in an interactive run, shown as a warning.
  if (opts.silent) {
    if (opts.run) {
      if (win::Error err = launch(files.program, dir)) logf("program not started: %v", err);
    }
    return {};
  }
  if (finishInstall(links.desktopOK, true, files.program, links.desktopFailed())) {
    if (win::Error err = launch(files.program, dir)) {
      logf("program not started: %v", err);
      launchRefused(err);
    }
  }
  return {};
}

}  // namespace setup
