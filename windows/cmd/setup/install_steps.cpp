#include "install_steps.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "install.h"
#include "known_folders.h"
#include "log.h"
#include "path.h"
#include "payload.h"
#include "win/format.h"
#include "win/handle.h"

namespace setup {

namespace {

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

// Starts the uninstaller's copy on a thread; false where it is the caller's
// to make.
bool copyOnThread(NewFiles::UninstallerCopy& copy, win::Threads& thread) {
#ifdef ROLVA_CALLS_IN_ORDER
  (void)copy, (void)thread;
  return false;
#else
  return thread.Start(&NewFiles::UninstallerCopy::thread, &copy, 64 * 1024);
#endif
}

}  // namespace

win::Error makeInstallFolder(const std::string& dir, MadeFolders& made, Journal& journal) {
  EntryKind kind = EntryKind::missing;
  if (win::Error err = entryKind(dir, kind)) return win::Errorf("не удалось создать папку %s: %w", dir, err);
  if (kind == EntryKind::link)
    return win::Errorf("не удалось создать папку %s: %w", dir, win::Error::New("на её месте стоит символическая ссылка или точка соединения"));
  if (win::Error err = mkdirAll(dir, &made.list)) return win::Errorf("не удалось создать папку %s: %w", dir, err);
  journal.push(made);
  return {};
}

void NewFiles::UninstallerCopy::run() { err = prepareUninstaller(path, exePath); }

unsigned long __stdcall NewFiles::UninstallerCopy::thread(void* self) {
  static_cast<UninstallerCopy*>(self)->run();
  return 0;
}

NewFiles::NewFiles(const std::string& dir, const std::string& exePath)
    : program(programPath(dir)),
      uninstaller(uninstallerPath(dir)),
      exePath_(exePath),
      copy_{uninstaller, exePath_, {}} {}

win::Error NewFiles::write(Journal& journal) {
  selfIsUninstaller_ = sameFile(exePath_, uninstaller);
  // A folder under one of our file names is the user's: it is never moved
  // aside to make room.
  for (const std::string& path : {program, uninstaller}) {
    EntryKind at = EntryKind::missing;
    if (!entryKind(path, at) && at == EntryKind::folder)
      return win::Errorf("не удалось записать %s: %w", path, win::Error::New("на этом месте стоит папка"));
  }
  // The uninstaller is copied and flushed on a thread of its own while the
  // program is decoded and the links and the registration are written: its
  // data then reaches the disk meanwhile, instead of after them. Nothing
  // needs it before the moves (uninstallerWritten).
  if (!selfIsUninstaller_ && !copyOnThread(copy_, copier_)) copy_.run();
  win::Error programErr;
  {
    OwnPayload payloadBytes;
    programErr = prepareProgram(program, payloadBytes.packed(), payloadSHA256(), programSize);
  }
  // The copy's own failure is told by uninstallerWritten, whether it ran on
  // a thread or here.
  if (!programErr) {
    journal.push(*this);
    return {};
  }
  // The program's failure comes first: a damaged payload says more than
  // the copy. The failed program.new is gone already (or was never ours);
  // an uninstaller.new written whole goes too.
  copier_.Join();
  if (!copy_.err && !selfIsUninstaller_) abandonReplacement(uninstaller);
  return programErr;
}

win::Error NewFiles::uninstallerWritten() {
  copier_.Join();
  if (!copy_.err) return {};
  // The failed uninstaller.new is gone already (or was never ours): undo
  // leaves it as it is.
  uninstallerFailed_ = true;
  return copy_.err;
}

win::Error NewFiles::checkOldFree() {
  // A running program's file can be moved, so these checks come before the
  // program is closed: a failing one leaves the user's Rolva running.
  if (win::Error err = retryWhileLockedLonger([&] { return checkRemovable(program); }))
    return win::Errorf("не удалось записать %s: %w", program, err);
  if (!selfIsUninstaller_) {
    if (win::Error err = retryWhileLockedLonger([&] { return checkRemovable(uninstaller); }))
      return win::Errorf("не удалось записать программу удаления: %w", err);
  }
  return {};
}

win::Error NewFiles::placeProgramWhereNoneStands() {
  // Where no program stands (a first install, a new folder, a program the
  // user deleted), there is nothing to protect; the shell resolves a link's
  // target as the link is made, and guesses at one that is missing. Where
  // one stands, it keeps running until the moves.
  EntryKind programKind = EntryKind::file;
  if (entryKind(program, programKind)) programKind = EntryKind::file;
  programFirst = programKind == EntryKind::missing;
  if (programFirst) {
    if (win::Error err = commitReplacement(program, oldProgram_))
      return win::Errorf("не удалось записать %s: %w", program, err);
    placed_ = true;
  }
  return {};
}

win::Error NewFiles::move() {
  if (!programFirst) {
    if (win::Error err = commitReplacement(program, oldProgram_)) {
      win::Error failed = win::Errorf("не удалось записать %s: %w", program, err);
      undo();
      return failed;
    }
    placed_ = true;
  }
  if (!selfIsUninstaller_) {
    if (win::Error err = commitReplacement(uninstaller, oldUninstaller_)) {
      win::Error failed = win::Errorf("не удалось записать программу удаления: %w", err);
      undo();
      return failed;
    }
  }
  return {};
}

void NewFiles::undo() {
  if (undone_) return;
  undone_ = true;
  // The uninstaller's copy may still be at work (a later step failed).
  (void)uninstallerWritten();
  if (placed_) {
    if (win::Error back = undoReplacement(oldProgram_)) logf("program not restored %s: %v", program, back);
  }
  abandonReplacement(program);
  if (!selfIsUninstaller_ && !uninstallerFailed_) abandonReplacement(uninstaller);
}

void NewFiles::keep() {
  dropReplaced(oldProgram_);
  dropReplaced(oldUninstaller_);
}

win::Error findLinkFolders(MadeFolders& made, LinkFolders& where) {
  const std::vector<std::string> startMenuMissing = missingFolders(knownFolder(FOLDERID_Programs, KF_FLAG_DONT_VERIFY));
  std::string programs = knownFolder(FOLDERID_Programs, KF_FLAG_CREATE);
  keepMadeFolders(startMenuMissing, made.list);
  if (programs.empty()) {
    programs = knownFolder(FOLDERID_Programs, KF_FLAG_DONT_VERIFY);
    if (!isFullyQualified(programs) || mkdirAll(programs, &made.list)) programs.clear();
  }
  if (programs.empty())
    return win::Error::New("не удалось создать ярлыки в меню «Пуск»: папка меню «Пуск» недоступна");
  where.programs = programs;
  where.desktop = knownFolder(FOLDERID_Desktop);
  where.desktopIsStartMenu = !where.desktop.empty() && distinctFolders({programs, where.desktop}).size() == 1;
  return {};
}

win::Error Links::write(const std::string& program, const std::string& dir, const LinkFolders& where, bool desktop,
                        Journal& journal) {
  const std::string& desktopDir = where.desktop;
  for (size_t i = 0; i < std::size(shortcuts); ++i) {
    const shortcutSpec& entry = shortcuts[i];
    links_[i] = shortcutFor(entry, program, dir);
    const auto add = [&](const std::string& folder, bool startMenu) {
      saves_[count_] = {&links_[i], joinPath(folder, std::string(entry.Name)), {}};
      backups_[count_].take(saves_[count_].Path);
      inStartMenu_[count_] = startMenu;
      names_[count_++] = entry.Name;
    };
    add(where.programs, true);
    if (!desktopDir.empty() && desktop && !where.desktopIsStartMenu) add(desktopDir, false);
  }
  win::SaveAll(std::span(saves_, count_));
  win::Error startMenuErr;
  desktopOK = desktop && !desktopDir.empty();
  if (desktop && desktopDir.empty())
    for (const shortcutSpec& entry : shortcuts) failed_[failures_++] = entry.Name;
  for (size_t i = 0; i < count_; ++i) {
    if (!saves_[i].Err) continue;
    if (inStartMenu_[i]) {
      logf("Start menu shortcut %s: %v", names_[i], saves_[i].Err);
      if (!startMenuErr) startMenuErr = saves_[i].Err;
    } else {
      logf("desktop shortcut %s: %v", names_[i], saves_[i].Err);
      desktopOK = false;
      failed_[failures_++] = names_[i];
    }
  }
  if (startMenuErr) {
    undo();
    return win::Errorf("не удалось создать ярлыки в меню «Пуск»: %w", startMenuErr);
  }
  journal.push(*this);
  return {};
}

void Links::undo() {
  for (size_t i = 0; i < count_; ++i) backups_[i].restore(!saves_[i].Err);
}

void Links::keep() {
  for (LinkBackup& backup : backups_) backup.drop();
}

void Links::announce() const {
  for (size_t i = 0; i < count_; ++i)
    if (!saves_[i].Err) win::NotifyShell(SHCNE_UPDATEITEM, saves_[i].Path);
}

void removeOldDesktopLinks(const LinkFolders& where) {
  if (where.desktop.empty() || where.desktopIsStartMenu) return;
  for (const shortcutSpec& entry : shortcuts) {
    const std::string old = joinPath(where.desktop, std::string(entry.Name));
    if (!removePath(old)) win::NotifyShell(SHCNE_DELETE, old);
  }
}

win::Error Registration::write(const std::string& dir, const std::string& program, uint64_t programSize,
                               Journal& journal) {
  before_ = saveRegistration();
  if (win::Error err = registerProduct(dir, program, static_cast<int64_t>(programSize), before_)) {
    undo();
    return win::Errorf("не удалось добавить программу в список приложений Windows: %w", err);
  }
  journal.push(*this);
  return {};
}

}  // namespace setup
