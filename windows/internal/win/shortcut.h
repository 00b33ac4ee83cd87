// Shell links through the shell's ShellLink COM object.
#pragma once
#include <cstdint>
#include <string>
#include <span>

#include "win/error.h"

namespace win {

struct Shortcut {
  std::string Target;
  std::string Arguments;
  std::string WorkingDir;
  std::string Description;
  std::string IconPath;
  int64_t IconIndex = 0;
  // The link's own System.AppUserModel.ID; empty leaves the link with the
  // identity Windows derives from Target.
  std::string AppUserModelID;

  // Writes the link to Path: the shell's link object saves its bytes into
  // memory, and WriteLinkFile (link_file.h) writes them under a fresh name
  // beside Path ("<Path>.<process>-<n>.tmp"), flushes them and renames them
  // into place, so that what stood at Path is replaced as an entry, never
  // written through: a link or a second name of another file loses that
  // name and the file behind keeps its bytes; a folder link or an empty
  // folder there is removed itself first, a read-only file is replaced as
  // it is. On any failure the fresh file is removed again and Path is left
  // as it was. The shell is told of the link (NotifyShell). Errors carry
  // HRESULTs. COM must be initialised on the calling thread.
  [[nodiscard]] Error Save(const std::string& Path) const;
};

// One link to write: the record, the file, and how its Save ended.
struct LinkSave {
  const Shortcut* Link = nullptr;
  std::string Path;
  Error Err;
};

// Saves every link at the same time, each on a thread of its own that is a
// single-threaded COM apartment of its own (the model the shell's
// interfaces are written for), and returns once all are written or have
// failed. Where a thread cannot be started, that link is saved on the
// calling thread, in its apartment.
void SaveAll(std::span<LinkSave> saves);

// Tells the shell (Explorer, the Start menu) that the file at path was
// created (SHCNE_CREATE), changed (SHCNE_UPDATEITEM) or deleted
// (SHCNE_DELETE), so that it shows the change at once. Save does it for
// the links it writes. Delivery begins before the call returns
// (SHCNF_FLUSHNOWAIT), so that a run that exits at once does not drop it.
void NotifyShell(long event, const std::string& path);

// Calls slot `slot` of obj's method table with obj and the given words.
uintptr_t comCall(void* obj, size_t slot, uintptr_t a1 = 0, uintptr_t a2 = 0, uintptr_t a3 = 0);
// A failing HRESULT (low 32 bits negative) as an error; success as empty.
[[nodiscard]] Error hresult(uintptr_t result);

}  // namespace win
