#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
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
#include "log.h"
#include "payload.h"
#include "registration.h"
#include "replace_file.h"
#include "system_program.h"
#include "win/format.h"
#include "win/shell.h"
#include "win/shortcut.h"
#include "win/utf16.h"

namespace setup {

namespace {

// A path buffer from the shell, freed with CoTaskMemFree.
struct TaskMemString {
  PWSTR p = nullptr;
  TaskMemString() = default;
  TaskMemString(const TaskMemString&) = delete;
  TaskMemString& operator=(const TaskMemString&) = delete;
  ~TaskMemString() { CoTaskMemFree(p); }
};

std::string knownFolderWith(const GUID& id, DWORD flags) {
  TaskMemString path;
  if (FAILED(SHGetKnownFolderPath(id, flags, nullptr, &path.p)) || !path.p) return {};
  return win::fromUtf16(path.p);
}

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

}  // namespace

std::string knownFolder(const _GUID& id) { return knownFolderWith(id, 0); }

std::string defaultDir() {
  std::string root = knownFolderWith(FOLDERID_UserProgramFiles, KF_FLAG_CREATE);
  if (!root.empty()) return joinPath(root, std::string(productName));
  return joinPath(getEnv("LOCALAPPDATA"), "Programs", std::string(productName));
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

win::Error writeProgram(const std::string& program, const Packed& gz, std::string_view digest, uint64_t& size) {
  win::Error damaged;
  Unpacked unpacked;
  win::Error err = replaceFile(program, [&](void* file) {
    win::Error e = unpackToFile(gz, digest, file, unpacked);
    if (e && !unpacked.writeFailed) damaged = e;
    return e;
  });
  if (damaged) return damaged;
  if (err) return win::Errorf("не удалось записать %s: %w", program, err);
  size = unpacked.size;
  return {};
}

win::Error writeUninstaller(const std::string& uninstaller, const std::string& exePath) {
  bool reading = false;
  win::Error err = replaceFile(uninstaller, [&](void* file) { return copyFileData(exePath, file, reading); });
  if (!err) return {};
  if (reading) return win::Errorf("не удалось прочитать установщик: %w", err);
  return win::Errorf("не удалось записать программу удаления: %w", err);
}

win::Error install(const options& opts, const std::string& exePath) {
  std::string dir = opts.dir;
  if (dir.empty()) dir = installedDir();
  if (dir.empty()) dir = defaultDir();
  dir = absPath(dir);

  bool desktop = !opts.noDesktop;
  if (!opts.silent) {
    installAnswer answer = confirmInstall(dir);
    if (!answer.proceed) return errCancelled;
    desktop = answer.desktop;
  }
  logf("install to %s, desktop shortcuts: %v", dir, desktop);

  closeApp();
  if (win::Error err = mkdirAll(dir)) return win::Errorf("не удалось создать папку %s: %w", dir, err);

  const std::string program = joinPath(dir, std::string(exeName));
  uint64_t programSize = 0;
  {
    OwnPayload payloadBytes;
    if (win::Error err = writeProgram(program, payloadBytes.packed(), payloadSHA256(), programSize)) return err;
  }

  const std::string uninstaller = joinPath(dir, std::string(uninstallerName));
  if (!sameFile(exePath, uninstaller)) {
    if (win::Error err = writeUninstaller(uninstaller, exePath)) return err;
  }

  const std::string programs = knownFolder(FOLDERID_Programs);
  const std::string desktopDir = knownFolder(FOLDERID_Desktop);
  // Every link is written at once; what failed is logged afterwards, in the
  // order of the table, Start menu before desktop for each entry.
  win::Shortcut links[std::size(shortcuts)];
  win::LinkSave saves[2 * std::size(shortcuts)];
  bool inStartMenu[std::size(saves)];
  std::string_view names[std::size(saves)];
  size_t count = 0;
  for (size_t i = 0; i < std::size(shortcuts); ++i) {
    const shortcutSpec& entry = shortcuts[i];
    links[i] = shortcutFor(entry, program, dir);
    const auto add = [&](const std::string& folder, bool startMenu) {
      saves[count] = {&links[i], joinPath(folder, std::string(entry.Name)), {}};
      inStartMenu[count] = startMenu;
      names[count++] = entry.Name;
    };
    if (!programs.empty()) add(programs, true);
    if (desktopDir.empty()) continue;
    if (desktop) {
      add(desktopDir, false);
    } else {
      (void)removePath(joinPath(desktopDir, std::string(entry.Name)));  // a link from an earlier install
    }
  }
  win::SaveAll(std::span(saves, count));
  bool startMenuOK = !programs.empty();
  for (size_t i = 0; i < count; ++i) {
    if (!saves[i].Err) continue;
    if (inStartMenu[i]) {
      logf("Start menu shortcut %s: %v", names[i], saves[i].Err);
      startMenuOK = false;
    } else {
      logf("desktop shortcut %s: %v", names[i], saves[i].Err);
    }
  }

  if (win::Error err = registerProduct(dir, program, static_cast<int64_t>(programSize)))
    return win::Errorf("не удалось добавить программу в список приложений Windows: %w", err);
  logLine("installed");

  if (opts.silent) {
    if (opts.run) (void)launch(program, dir);
    return {};
  }
  if (finishInstall(desktop, startMenuOK, program)) {
    if (win::Error err = launch(program, dir)) return win::Errorf("программа установлена, но не запустилась: %w", err);
  }
  return {};
}

}  // namespace setup
