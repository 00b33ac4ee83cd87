// Message boxes and task dialogs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "win/error.h"

// <windows.h> maps MessageBox to MessageBoxW; the shell layer's own
// MessageBox must keep its name wherever this header is seen.
#include <windows.h>
#undef MessageBox

namespace win {

// MessageBoxW with the texts converted (note: title before text) and
// MB_SETFOREGROUND added. Returns the pressed button's id, or 0 on failure.
int MessageBox(uintptr_t owner, const std::string& title, const std::string& text, uint32_t flags);

struct TaskButton {
  int32_t ID = 0;
  std::string Text;
};

// One task dialog. Empty texts are passed as null pointers.
struct TaskDialog {
  uintptr_t Owner = 0;
  std::string Title;
  std::string Instruction;
  std::string Content;
  std::vector<TaskButton> Buttons;
  bool CommandLinks = false;
  uint32_t CommonButtons = 0;
  int32_t DefaultButton = 0;
  std::string Verification;
  bool VerificationChecked = false;
  std::string Footer;
  uintptr_t Icon = 0;

  struct Result {
    int32_t button = 0;
    bool verified = false;
    Error err;
  };
  // Shows the dialog modally. On error (task dialogs unavailable, or the call
  // failed) button is 0 and verified false; the caller falls back to MessageBox.
  Result Show() const;
};

// The module handle of the running executable (hInstance for icon ids).
uintptr_t Instance();

}  // namespace win
