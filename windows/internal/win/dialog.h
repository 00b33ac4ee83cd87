// Message boxes and task dialogs.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "win/error.h"

// <windows.h> maps MessageBox to MessageBoxW; the shell layer's own
// MessageBox must keep its name wherever this header is seen.
#include <windows.h>
#undef MessageBox

namespace win {

struct TaskButton {
  int32_t ID = 0;
  std::string Text;
};

// A constant caption for a message box's button, by its id.
struct ButtonCaption {
  int32_t ID;
  const char* Text;
};

// MessageBoxW with the texts converted (note: title before text) and
// MB_SETFOREGROUND added. Returns the pressed button's id, or 0 on failure.
// buttonTexts, when given, replace the captions of the box's buttons by id
// (IDOK, IDCANCEL, IDYES, IDNO...), which otherwise take the language of
// Windows: set as the box opens, through a hook on this thread's windows.
int MessageBox(uintptr_t owner, const std::string& title, const std::string& text, uint32_t flags,
               std::span<const ButtonCaption> buttonTexts = {});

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
  // Asked about five times a second while the dialog is open (a dialog that
  // waits for something); when it returns true the dialog closes as its
  // Cancel button would, and Show reports IDCANCEL. The caller tells the
  // two apart by what Poll saw.
  bool (*Poll)(void* arg) = nullptr;
  void* PollArg = nullptr;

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
