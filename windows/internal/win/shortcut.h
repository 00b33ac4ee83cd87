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

  // Writes the link to Path (replacing a file there). COM must be
  // initialised on the calling thread.
  [[nodiscard]] Error Save(const std::string& Path) const;
};

// One link to write: the record, the file, and how its Save ended.
struct LinkSave {
  const Shortcut* Link = nullptr;
  std::string Path;
  Error Err;
};

// Saves every link at the same time, each on a thread of its own in the
// multithreaded COM apartment (the ShellLink object supports both models),
// and returns once all are written or have failed. Where a thread cannot be
// started, that link is saved on the calling thread.
void SaveAll(std::span<LinkSave> saves);

// Calls slot `slot` of obj's method table with obj and the given words.
uintptr_t comCall(void* obj, size_t slot, uintptr_t a1 = 0, uintptr_t a2 = 0, uintptr_t a3 = 0);
// A failing HRESULT (low 32 bits negative) as an error; success as empty.
[[nodiscard]] Error hresult(uintptr_t result);

}  // namespace win
