// The steps of the install flow that change the machine, each with its undo
// (see flow_steps.h).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "constants.h"
#include "flow_steps.h"
#include "fs.h"
#include "link_backup.h"
#include "registration.h"
#include "replace_file.h"
#include "win/error.h"
#include "win/handle.h"
#include "win/shortcut.h"

namespace setup {

// The folders this run made: the install folder with its missing parents,
// and the Start menu's folder when it was missing. Undo: each goes again,
// deepest first and only while it is empty.
struct MadeFolders {
  std::vector<MadeFolder> list;
  void undo() { removeMadeFolders(list); }
};
// Makes the install folder, used only as a folder (never a link or a file
// under its name), with its missing parents. A failure leaves none of them.
[[nodiscard]] win::Error makeInstallFolder(const std::string& dir, MadeFolders& made, Journal& journal);

// The program and the uninstaller of the install folder.
class NewFiles {
 public:
  NewFiles(const std::string& dir, const std::string& exePath);
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  // Writes program.new (the payload, checked) and, unless the running setup
  // is the uninstaller itself, starts writing uninstaller.new (a copy of the
  // running setup, on a thread of its own, which goes on while the steps
  // after this one run) beside the old files, while the old program still
  // runs: a damaged payload is known before anything is closed or changed.
  // Nothing under our names changes. Barrier: each is flushed before the
  // rename that will name it (prepareReplacement). Undo: both go.
  [[nodiscard]] win::Error write(Journal& journal);
  // Waits for uninstaller.new, written and flushed, and gives back the
  // copy's failure, which fails the install here: before anything is
  // closed, and once the links and the registration can be undone.
  [[nodiscard]] win::Error uninstallerWritten();
  // Both old files must be free to move before either moves: one that
  // something holds without delete sharing stops the update here, with the
  // previous version whole and still running. Changes nothing.
  [[nodiscard]] win::Error checkOldFree();
  // Where no program stands, the new one goes in place now, before the
  // links, so that each link is made to a program that exists. Undone with
  // the new files (none stands where none stood).
  [[nodiscard]] win::Error placeProgramWhereNoneStands();
  // The moves, once the program is closed: each new file renamed over its
  // old one, which keeps a side name until both stand, so that a failed
  // second move puts the first back. A failure puts the files back as the
  // run found them before anything else is undone.
  [[nodiscard]] win::Error move();
  // The old program back (where this run put the new one in place) and the
  // new files gone; once only, whoever asks first.
  void undo();
  // The old files' side names go.
  void keep();

  const std::string program, uninstaller;
  uint64_t programSize = 0;
  bool programFirst = false;  // no program stood: the new one went in place before the links

  // uninstaller.new written from the running setup (prepareUninstaller).
  struct UninstallerCopy {
    const std::string& path;
    const std::string& exePath;
    win::Error err;
    void run();
    static unsigned long __stdcall thread(void* self);
  };

 private:
  const std::string exePath_;
  UninstallerCopy copy_;
  win::Threads copier_;  // declared after what the copy uses: it is joined first
  bool selfIsUninstaller_ = false;  // the running setup is the uninstaller: it is not written
  bool uninstallerFailed_ = false;  // uninstaller.new failed: undo leaves it to the copy
  bool placed_ = false;
  bool undone_ = false;
  ReplacedFile oldProgram_, oldUninstaller_;
};

// Where the links go: the Start menu's programs folder (made when missing,
// as one of the folders this run made) and the desktop.
struct LinkFolders {
  std::string programs, desktop;
  // The desktop is the Start menu's folder (a redirection): its links are
  // the Start menu's, written once and never removed as old desktop links.
  bool desktopIsStartMenu = false;
};
// Finds them. Fails when the Start menu's folder is not available; what it
// made is undone with the other folders this run made.
[[nodiscard]] win::Error findLinkFolders(MadeFolders& made, LinkFolders& where);

// The links of the shortcut table, written while the previous version still
// stands whole and still runs.
class Links {
 public:
  Links() = default;
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  // Writes every link at once, Start menu and (when wanted) desktop, each
  // entry that stood at a link's name kept first; what failed is logged
  // afterwards, in the order of the table, Start menu before desktop for
  // each entry. A Start-menu link that fails puts every link back as it
  // stood, and the install fails. Barrier: each link's fresh file is
  // flushed before the rename that names it (the link writer). Undo: each
  // link as it stood.
  [[nodiscard]] win::Error write(const std::string& program, const std::string& dir, const LinkFolders& where,
                                 bool desktop, Journal& journal);
  void undo();
  // What was kept of the links that stood before goes.
  void keep();
  // The links were made while the previous program stood: the shell is told
  // of them again once the new one does (its icons may differ).
  void announce() const;

  // Whether every desktop link was written, and the names of those that
  // were not (the last dialog names them).
  bool desktopOK = false;
  std::span<const std::string_view> desktopFailed() const { return {failed_, failures_}; }

 private:
  static constexpr size_t most = 2 * std::size(shortcuts);  // each entry in the Start menu and on the desktop
  win::Shortcut links_[std::size(shortcuts)];
  win::LinkSave saves_[most];
  LinkBackup backups_[most];
  bool inStartMenu_[most] = {};
  std::string_view names_[most];
  size_t count_ = 0;
  std::string_view failed_[std::size(shortcuts)];
  size_t failures_ = 0;
};

// A link from an earlier install on the desktop goes, when this one wants
// none there.
void removeOldDesktopLinks(const LinkFolders& where);

// The uninstall entry and App Paths, written before anything is closed.
// No barrier: nothing that follows relies on them having reached the disk.
// Undo: the values that stood before, put back.
class Registration {
 public:
  [[nodiscard]] win::Error write(const std::string& dir, const std::string& program, uint64_t programSize,
                                 Journal& journal);
  void undo() { restoreRegistration(before_); }

 private:
  RegistrationBackup before_;
};

}  // namespace setup
