// Message boxes and task dialogs, through the procedure table.
#include "win/dialog.h"

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <optional>

#include "win/procs.h"
#include "win/utf16.h"

namespace win {

// The SDK declares both structures packed to 1-byte alignment; the dialog
// reads them in exactly this layout.
static_assert(sizeof(TASKDIALOG_BUTTON) == 12);
static_assert(offsetof(TASKDIALOG_BUTTON, pszButtonText) == 4);
static_assert(sizeof(TASKDIALOGCONFIG) == 160);
static_assert(offsetof(TASKDIALOGCONFIG, hwndParent) == 4);
static_assert(offsetof(TASKDIALOGCONFIG, hInstance) == 12);
static_assert(offsetof(TASKDIALOGCONFIG, dwFlags) == 20);
static_assert(offsetof(TASKDIALOGCONFIG, pszMainIcon) == 36);
static_assert(offsetof(TASKDIALOGCONFIG, cButtons) == 60);
static_assert(offsetof(TASKDIALOGCONFIG, pButtons) == 64);
static_assert(offsetof(TASKDIALOGCONFIG, nDefaultButton) == 72);
static_assert(offsetof(TASKDIALOGCONFIG, pszVerificationText) == 92);
static_assert(offsetof(TASKDIALOGCONFIG, pszFooter) == 132);
static_assert(offsetof(TASKDIALOGCONFIG, cxWidth) == 156);

namespace {

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
using GetModuleHandleExFn = BOOL(WINAPI*)(DWORD, LPCWSTR, HMODULE*);

// A text for a task dialog: no string at all when it is empty.
class OptText {
 public:
  explicit OptText(const std::string& s) {
    if (!s.empty()) w_.emplace(s);
  }
  const wchar_t* get() const { return w_ ? w_->c_str() : nullptr; }

 private:
  std::optional<Utf16> w_;
};

}  // namespace

int MessageBox(uintptr_t owner, const std::string& title, const std::string& text, uint32_t flags) {
  Utf16 wtext(text);
  Utf16 wtitle(title);
  auto fn = Fn<MessageBoxFn>(procs::MessageBoxW);
  if (!fn) return 0;
  return fn(reinterpret_cast<HWND>(owner), wtext, wtitle, flags | MB_SETFOREGROUND);
}

uintptr_t Instance() {
  HMODULE h = nullptr;
  if (auto fn = Fn<GetModuleHandleExFn>(procs::GetModuleHandleExW)) {
    if (!fn(0, nullptr, &h)) h = nullptr;
  }
  return reinterpret_cast<uintptr_t>(h);
}

TaskDialog::Result TaskDialog::Show() const {
  if (Error err = Find(procs::TaskDialogIndirect)) return {0, false, err};
  auto fn = reinterpret_cast<TaskDialogIndirectFn>(procs::TaskDialogIndirect.addr);

  // Every converted text lives until the dialog has closed.
  OptText title(Title), instruction(Instruction), content(Content), verification(Verification),
      footer(Footer);
  std::vector<OptText> buttonTexts;
  buttonTexts.reserve(Buttons.size());
  std::vector<TASKDIALOG_BUTTON> buttons;
  buttons.reserve(Buttons.size());
  for (const TaskButton& b : Buttons) {
    buttonTexts.emplace_back(b.Text);
    buttons.push_back(TASKDIALOG_BUTTON{b.ID, buttonTexts.back().get()});
  }

  DWORD flags = TDF_ALLOW_DIALOG_CANCELLATION;
  if (CommandLinks) flags |= TDF_USE_COMMAND_LINKS;
  if (VerificationChecked) flags |= TDF_VERIFICATION_FLAG_CHECKED;
  if (Owner != 0) flags |= TDF_POSITION_RELATIVE_TO_WINDOW;

  TASKDIALOGCONFIG c{};
  c.cbSize = sizeof c;
  c.hwndParent = reinterpret_cast<HWND>(Owner);
  c.hInstance = reinterpret_cast<HINSTANCE>(Instance());
  c.dwFlags = flags;
  c.dwCommonButtons = CommonButtons;
  c.pszWindowTitle = title.get();
  c.pszMainIcon = reinterpret_cast<PCWSTR>(Icon);
  c.pszMainInstruction = instruction.get();
  c.pszContent = content.get();
  c.cButtons = static_cast<UINT>(buttons.size());
  c.pButtons = buttons.empty() ? nullptr : buttons.data();
  c.nDefaultButton = DefaultButton;
  c.pszVerificationText = verification.get();
  c.pszFooter = footer.get();

  int button = 0, radio = 0;
  BOOL verified = FALSE;
  HRESULT hr = fn(&c, &button, &radio, &verified);
  if (FAILED(hr)) return {0, false, Error::HResult(hr)};
  return {button, verified != FALSE, {}};
}

}  // namespace win
