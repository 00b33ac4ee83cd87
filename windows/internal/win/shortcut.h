// Shell links through the shell's ShellLink COM object.
#pragma once
#include <cstdint>
#include <string>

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

// Calls slot `slot` of obj's method table with obj and the given words.
uintptr_t comCall(void* obj, size_t slot, uintptr_t a1 = 0, uintptr_t a2 = 0, uintptr_t a3 = 0);
// A failing HRESULT (low 32 bits negative) as an error; success as empty.
[[nodiscard]] Error hresult(uintptr_t result);

}  // namespace win
