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
// With 1-byte packing the text pointer directly follows the 4-byte id, so a button takes 4 + 8 =
// 12 bytes; natural alignment would put the pointer at 8 and make it 16. The numbers assume 8-byte
// pointers, so a 32-bit build stops here.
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

// Asks the record's Poll on each tick of the dialog's timer and closes the
// dialog when it says so.
HRESULT CALLBACK pollingCallback(HWND hwnd, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  // Show passes its own address through lpCallbackData and installs this callback only when Poll
  // is set, so neither d nor d->Poll needs a null test.
  const auto* d = reinterpret_cast<const TaskDialog*>(data);
  if (notification == TDN_TIMER && d->Poll(d->PollArg)) {
    if (auto send = Fn<LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM)>(procs::SendMessageW))
      send(hwnd, TDM_CLICK_BUTTON, IDCANCEL, 0);
  }
  // S_OK also answers the other notifications; for a button click it lets the dialog close, where
  // S_FALSE would keep it open.
  return S_OK;
}

}  // namespace

namespace {

// The captions for the message box being opened on the setup's one thread,
// and the hook that sets them.
std::span<const ButtonCaption> pendingCaptions;
HHOOK captionHook = nullptr;

// Runs both from the hook and after the box has closed; the null handle turns the second call into
// a no-op.
void unhookCaptions() {
  if (!captionHook) return;
  if (auto unhook = Fn<BOOL(WINAPI*)(HHOOK)>(procs::UnhookWindowsHookEx)) unhook(captionHook);
  captionHook = nullptr;
}

// Takes the first window activated on the thread for the message box, whose handle comes in
// wParam. By then its buttons exist, so their texts can be replaced. The hook then removes itself,
// so that windows activated later keep their own captions; returning 0 lets the activation go
// ahead.
LRESULT CALLBACK captionsOnActivate(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    auto setText = Fn<BOOL(WINAPI*)(HWND, int, LPCWSTR)>(procs::SetDlgItemTextW);
    for (const ButtonCaption& b : pendingCaptions)
      if (setText) setText(reinterpret_cast<HWND>(wParam), b.ID, Utf16(b.Text));
    pendingCaptions = {};
    unhookCaptions();
    return 0;
  }
  // CallNextHookEx ignores its first argument, so null serves.
  auto next = Fn<LRESULT(WINAPI*)(HHOOK, int, WPARAM, LPARAM)>(procs::CallNextHookEx);
  return next ? next(nullptr, code, wParam, lParam) : 0;
}

}  // namespace

int MessageBox(uintptr_t owner, const std::string& title, const std::string& text, uint32_t flags,
               std::span<const ButtonCaption> buttonTexts) {
  Utf16 wtext(text);
  Utf16 wtitle(title);
  auto fn = Fn<MessageBoxFn>(procs::MessageBoxW);
  if (!fn) return 0;
  if (!buttonTexts.empty()) {
    auto hook = Fn<HHOOK(WINAPI*)(int, HOOKPROC, HINSTANCE, DWORD)>(procs::SetWindowsHookExW);
    // Set before the hook, which reads them while MessageBoxW runs. The span only views the
    // caller's array.
    pendingCaptions = buttonTexts;
    captionHook = hook ? hook(WH_CBT, &captionsOnActivate, nullptr, GetCurrentThreadId()) : nullptr;
  }
  const int result = fn(reinterpret_cast<HWND>(owner), wtext, wtitle, flags | MB_SETFOREGROUND);
  // If the box failed to open, the hook never fired and is still installed; left there, it would
  // fire on the next window this thread activates.
  pendingCaptions = {};
  unhookCaptions();
  return result;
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
  // Each button keeps a pointer from get(), so the OptText objects must not move: reserving the
  // full count rules out a reallocation in the loop.
  buttonTexts.reserve(Buttons.size());
  std::vector<TASKDIALOG_BUTTON> buttons;
  buttons.reserve(Buttons.size());
  for (const TaskButton& b : Buttons) {
    buttonTexts.emplace_back(b.Text);
    buttons.push_back(TASKDIALOG_BUTTON{b.ID, buttonTexts.back().get()});
  }

  // Lets Esc and the close box end the dialog with IDCANCEL even when it has no Cancel button.
  DWORD flags = TDF_ALLOW_DIALOG_CANCELLATION;
  if (CommandLinks) flags |= TDF_USE_COMMAND_LINKS;
  if (VerificationChecked) flags |= TDF_VERIFICATION_FLAG_CHECKED;
  if (Owner != 0) flags |= TDF_POSITION_RELATIVE_TO_WINDOW;
  if (Poll) flags |= TDF_CALLBACK_TIMER;

  TASKDIALOGCONFIG c{};
  c.cbSize = sizeof c;
  c.hwndParent = reinterpret_cast<HWND>(Owner);
  c.hInstance = reinterpret_cast<HINSTANCE>(Instance());
  c.dwFlags = flags;
  c.dwCommonButtons = CommonButtons;
  c.pszWindowTitle = title.get();
  // TDF_USE_HICON_MAIN is not set, so the value is read as an icon resource id, not a handle.
  c.pszMainIcon = reinterpret_cast<PCWSTR>(Icon);
  c.pszMainInstruction = instruction.get();
  c.pszContent = content.get();
  c.cButtons = static_cast<UINT>(buttons.size());
  c.pButtons = buttons.empty() ? nullptr : buttons.data();
  c.nDefaultButton = DefaultButton;
  c.pszVerificationText = verification.get();
  c.pszFooter = footer.get();
  if (Poll) {
    c.pfCallback = &pollingCallback;
    // The record stays valid for the callback because the call below returns only after the dialog
    // has closed.
    c.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
  }

  int button = 0, radio = 0;
  BOOL verified = FALSE;
  HRESULT hr = fn(&c, &button, &radio, &verified);
  if (FAILED(hr)) return {0, false, Error::HResult(hr)};
  return {button, verified != FALSE, {}};
}

}  // namespace win
