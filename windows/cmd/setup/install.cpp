#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "install.h"

#include <span>
#include <vector>

#include "close_app.h"
#include "copy_file.h"
#include "constants.h"
#include "elevation.h"
#include "fs.h"
#include "install_dialogs.h"
#include "install_folder.h"
#include "known_folders.h"
#include "leftovers.h"
#include "link_backup.h"
#include "log.h"
#include "path.h"
#include "payload.h"
#include "registration.h"
#include "replace_file.h"
#include "run_guard.h"
#include "system_program.h"
#include "win/format.h"
#include "win/shell.h"
#include "win/shortcut.h"

namespace setup {

namespace {

constexpr std::string_view dialogTitle = "Установка Rolva";

// The link record of one entry of the shortcut table.
win::Shortcut shortcutFor(const shortcutSpec& entry, const std::string& program, const std::string& dir) {
  win::Shortcut link;
  link.Target = program;
  link.Arguments = std::string(entry.Args);
  link.WorkingDir = dir;
  link.Description = std::string(entry.Description);
  link.IconPath = program;
  link.IconIndex = entry.IconIndex;
  link.AppUserModelID = std::string(entry.AppUserModelID);
  return link;
}

// The install folder: /D=, else the registered folder when it can serve as
// one, else the default; made absolute. Empty when none is known.
std::string chooseFolder(const options& opts) {
  std::string dir = opts.dir;
  bool registered = false;
  if (dir.empty()) dir = usableInstalledDir(registered);
  if (dir.empty()) dir = defaultDir();
  return dir.empty() ? dir : absPath(dir);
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

  // A relative folder would be resolved against the current folder, which
  // a deployment tool chooses (often System32).
  if (!opts.dir.empty() && !isFullyQualified(opts.dir))
    return win::Error::New(win::format(
        "не удалось определить папку для установки: путь %s неполный — укажите полный путь ключом\u00A0/D=, "
        "например\u00A0/D=C:\\Apps\\Rolva",
        opts.dir));
  const std::string dir = chooseFolder(opts);
  if (dir.empty())
    return win::Error::New(
        "не удалось определить папку для установки: папка программ пользователя неизвестна — укажите папку "
        "ключом\u00A0/D=");
  if (!fitsShellPaths(dir))
    return win::Error::New(win::format(
        "путь к папке установки %s слишком длинный: с таким путём не работают ярлыки и удаление из списка "
        "приложений Windows — укажите ключом\u00A0/D= папку с путём покороче",
        dir));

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
  {
    FileIdentity self;
    if (identityOf(exePath, self)) self = {};
    sweepLeftovers(dir, self);
  }

  // The folder is used only as a folder: never a link or a file under its name.
  EntryKind kind = EntryKind::missing;
  if (win::Error err = entryKind(dir, kind)) return win::Errorf("не удалось создать папку %s: %w", dir, err);
  if (kind == EntryKind::link)
    return win::Errorf("не удалось создать папку %s: %w", dir, win::Error::New("на её месте стоит символическая ссылка или точка соединения"));
  // A failed run leaves the state it found: every folder it made goes
  // again, parents included, deepest first and only while it is empty.
  std::vector<MadeFolder> made;
  if (win::Error err = mkdirAll(dir, &made)) return win::Errorf("не удалось создать папку %s: %w", dir, err);
  const auto leave = [&](win::Error err) {
    removeMadeFolders(made);
    return err;
  };

  // Everything new is written beside the old files first, while the program
  // still runs: a damaged payload is known before anything is closed or
  // changed.
  const std::string program = joinPath(dir, std::string(exeName));
  const std::string uninstaller = joinPath(dir, std::string(uninstallerName));
  const bool selfIsUninstaller = sameFile(exePath, uninstaller);
  // A folder under one of our file names is the user's: it is never moved
  // aside to make room.
  for (const std::string& path : {program, uninstaller}) {
    EntryKind at = EntryKind::missing;
    if (!entryKind(path, at) && at == EntryKind::folder)
      return leave(win::Errorf("не удалось записать %s: %w", path, win::Error::New("на этом месте стоит папка")));
  }
  uint64_t programSize = 0;
  {
    OwnPayload payloadBytes;
    if (win::Error err = prepareProgram(program, payloadBytes.packed(), payloadSHA256(), programSize))
      return leave(err);
  }
  if (!selfIsUninstaller) {
    if (win::Error err = prepareUninstaller(uninstaller, exePath)) {
      abandonReplacement(program);
      return leave(err);
    }
  }

  // Both old files must be free to move before either moves: an old file
  // that something holds without delete sharing stops the update here, with
  // the previous version whole. A running program's file can be moved, so
  // these checks come before the program is closed: a failing one leaves the
  // user's Rolva running. A program this run has put in place goes again
  // when the run fails (the previous one back, or none where none stood).
  ReplacedFile oldProgram, oldUninstaller;
  bool programPlaced = false;
  const auto giveUpFiles = [&](win::Error err) {
    if (programPlaced) {
      if (win::Error back = undoReplacement(oldProgram)) logf("program not restored %s: %v", program, back);
    }
    abandonReplacement(program);
    if (!selfIsUninstaller) abandonReplacement(uninstaller);
    return err;
  };
  const auto giveUp = [&](win::Error err) { return leave(giveUpFiles(err)); };
  if (win::Error err = retryWhileLockedLonger([&] { return checkRemovable(program); }))
    return giveUp(win::Errorf("не удалось записать %s: %w", program, err));
  if (!selfIsUninstaller) {
    if (win::Error err = retryWhileLockedLonger([&] { return checkRemovable(uninstaller); }))
      return giveUp(win::Errorf("не удалось записать программу удаления: %w", err));
  }

  // Where no program stands (a first install, a new folder, a program the
  // user deleted), there is nothing to protect: the new one goes in place
  // before the links, so that each link is made to a program that exists
  // (the shell resolves a link's target as the link is made, and guesses
  // at one that is missing). Where one stands, it keeps running until the
  // moves below.
  EntryKind programKind = EntryKind::file;
  if (entryKind(program, programKind)) programKind = EntryKind::file;
  const bool programFirst = programKind == EntryKind::missing;
  if (programFirst) {
    if (win::Error err = commitReplacement(program, oldProgram))
      return giveUp(win::Errorf("не удалось записать %s: %w", program, err));
    programPlaced = true;
  }

  // The Start menu's programs folder is made when it is missing, and
  // counts among the folders this run made.
  const std::vector<std::string> startMenuMissing = missingFolders(knownFolder(FOLDERID_Programs, KF_FLAG_DONT_VERIFY));
  std::string programs = knownFolder(FOLDERID_Programs, KF_FLAG_CREATE);
  keepMadeFolders(startMenuMissing, made);
  if (programs.empty()) {
    programs = knownFolder(FOLDERID_Programs, KF_FLAG_DONT_VERIFY);
    if (!isFullyQualified(programs) || mkdirAll(programs, &made)) programs.clear();
  }
  if (programs.empty())
    return giveUp(win::Error::New("не удалось создать ярлыки в меню «Пуск»: папка меню «Пуск» недоступна"));
  const std::string desktopDir = knownFolder(FOLDERID_Desktop);
  // The desktop may be the Start menu's folder (a redirection): its links
  // are then the Start menu's, written once and never removed as old
  // desktop links.
  const bool desktopIsStartMenu = !desktopDir.empty() && distinctFolders({programs, desktopDir}).size() == 1;

  // The links come first, while the previous version still stands whole
  // and still runs: when a Start-menu link cannot be written, the links
  // that stood before are put back and the program is left as it was. Every
  // link is written at once; what failed is logged afterwards, in the order
  // of the table, Start menu before desktop for each entry.
  win::Shortcut links[std::size(shortcuts)];
  win::LinkSave saves[2 * std::size(shortcuts)];
  LinkBackup backups[std::size(saves)];
  bool inStartMenu[std::size(saves)];
  std::string_view names[std::size(saves)];
  size_t count = 0;
  for (size_t i = 0; i < std::size(shortcuts); ++i) {
    const shortcutSpec& entry = shortcuts[i];
    links[i] = shortcutFor(entry, program, dir);
    const auto add = [&](const std::string& folder, bool startMenu) {
      saves[count] = {&links[i], joinPath(folder, std::string(entry.Name)), {}};
      backups[count].take(saves[count].Path);
      inStartMenu[count] = startMenu;
      names[count++] = entry.Name;
    };
    add(programs, true);
    if (!desktopDir.empty() && desktop && !desktopIsStartMenu) add(desktopDir, false);
  }
  win::SaveAll(std::span(saves, count));
  win::Error startMenuErr;
  bool desktopOK = desktop && !desktopDir.empty();
  std::string_view desktopFailed[std::size(shortcuts)];  // the final dialog names them
  size_t desktopFailures = 0;
  if (desktop && desktopDir.empty())
    for (const shortcutSpec& entry : shortcuts) desktopFailed[desktopFailures++] = entry.Name;
  for (size_t i = 0; i < count; ++i) {
    if (!saves[i].Err) continue;
    if (inStartMenu[i]) {
      logf("Start menu shortcut %s: %v", names[i], saves[i].Err);
      if (!startMenuErr) startMenuErr = saves[i].Err;
    } else {
      logf("desktop shortcut %s: %v", names[i], saves[i].Err);
      desktopOK = false;
      desktopFailed[desktopFailures++] = names[i];
    }
  }
  const auto undoLinks = [&] {
    for (size_t i = 0; i < count; ++i) backups[i].restore(!saves[i].Err);
  };
  if (startMenuErr) {
    undoLinks();
    return giveUp(win::Errorf("не удалось создать ярлыки в меню «Пуск»: %w", startMenuErr));
  }

  // The registration, too, comes before anything is closed; the values
  // that stood before are kept, so that a failure from here on puts them
  // back with the links.
  const RegistrationBackup registered = saveRegistration();
  const auto undoAll = [&](win::Error err) {
    restoreRegistration(registered);
    undoLinks();
    return err;
  };
  if (win::Error err = registerProduct(dir, program, static_cast<int64_t>(programSize), registered))
    return giveUp(undoAll(win::Errorf("не удалось добавить программу в список приложений Windows: %w", err)));

  // Only the moves remain: the running program is closed for them alone.
  // Each old file keeps a side name until both new ones stand, so that a
  // failed second move puts the first back.
  if (win::Error err = closeApp()) return giveUp(undoAll(err));
  if (!programFirst) {
    if (win::Error err = commitReplacement(program, oldProgram))
      return leave(undoAll(giveUpFiles(win::Errorf("не удалось записать %s: %w", program, err))));
    programPlaced = true;
  }
  if (!selfIsUninstaller) {
    if (win::Error err = commitReplacement(uninstaller, oldUninstaller))
      return leave(undoAll(giveUpFiles(win::Errorf("не удалось записать программу удаления: %w", err))));
  }
  dropReplaced(oldProgram);
  dropReplaced(oldUninstaller);
  for (LinkBackup& backup : backups) backup.drop();
  // The links were made while the previous program stood: the shell is
  // told of them again now that the new one does (its icons may differ).
  if (!programFirst) {
    for (size_t i = 0; i < count; ++i)
      if (!saves[i].Err) win::NotifyShell(SHCNE_UPDATEITEM, saves[i].Path);
  }
  if (!desktop && !desktopDir.empty() && !desktopIsStartMenu) {
    for (const shortcutSpec& entry : shortcuts) {
      // A link from an earlier install.
      const std::string old = joinPath(desktopDir, std::string(entry.Name));
      if (!removePath(old)) win::NotifyShell(SHCNE_DELETE, old);
    }
  }

  logLine("installed");
  // Nothing changes after this: another run may go on while the user reads
  // the last dialog or the program starts.
  guard.release();

  // A program that does not start (Smart App Control, AppLocker or a
  // scanner may refuse a fresh one) leaves the install whole: it is logged
  // and, in an interactive run, shown as a warning.
  if (opts.silent) {
    if (opts.run) {
      if (win::Error err = launch(program, dir)) logf("program not started: %v", err);
    }
    return {};
  }
  if (finishInstall(desktopOK, true, program, std::span(desktopFailed, desktopFailures))) {
    if (win::Error err = launch(program, dir)) {
      logf("program not started: %v", err);
      launchRefused(err);
    }
  }
  return {};
}

}  // namespace setup
