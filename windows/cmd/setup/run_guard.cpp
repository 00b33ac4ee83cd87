#include "run_guard.h"

#include <windows.h>
#include <commctrl.h>
#include <sddl.h>

#include "constants.h"
#include "dialog_buttons.h"
#include "log.h"
#include "win/dialog.h"
#include "win/format.h"
#include "win/procs.h"
#include "win/utf16.h"

namespace setup {

namespace {

constexpr std::string_view baseName = "Rolva.Setup.Run";
constexpr DWORD waiterRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The process's user as SID text; empty when it cannot be read.
std::string userSid() {
  alignas(TOKEN_USER) unsigned char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(GetCurrentProcessToken(), TokenUser, buf, sizeof buf, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) return {};
  std::string out = win::fromUtf16(text);
  LocalFree(text);
  return out;
}

// A security descriptor that lets the user alone wait on and release the
// guard. Its medium label with no-write-up keeps the guard of an elevated
// run open to the user's plain runs (the waiter's rights read as read and
// execute rights, which the label leaves alone); where a label cannot be
// set, the descriptor goes without one.
class GuardSecurity {
 public:
  explicit GuardSecurity(const std::string& sid) {
    if (sid.empty()) return;
    const std::string dacl = win::format("D:P(A;;0x%s;;;%s)", hex(waiterRights), sid);
    for (const std::string& sddl : {dacl + "S:(ML;;NW;;;ME)", dacl})
      if (ConvertStringSecurityDescriptorToSecurityDescriptorW(win::Utf16(sddl), SDDL_REVISION_1, &sd_, nullptr))
        break;
  }
  ~GuardSecurity() {
    if (sd_) LocalFree(sd_);
  }
  SECURITY_ATTRIBUTES* attributes() {
    if (!sd_) return nullptr;
    sa_ = {sizeof sa_, sd_, FALSE};
    return &sa_;
  }

 private:
  static std::string hex(DWORD v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4) out[i] = digits[v & 15];
    return out;
  }
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{};
};

HANDLE createGuard(SECURITY_ATTRIBUTES* sa, const std::string& name) {
  using CreateMutexExFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
  auto create = win::Fn<CreateMutexExFn>(win::procs::CreateMutexExW);
  if (!create) return nullptr;
  return create(sa, win::Utf16(name), 0, waiterRights);
}

const char* busy = "Rolva сейчас устанавливается или удаляется другим запуском — повторите позже";

// The wait behind a dialog: polled on the dialog's timer.
struct DialogWait {
  HANDLE mutex;
  DWORD start;
  unsigned long limit;
  DWORD result = WAIT_TIMEOUT;  // of the last wait
  bool over = false;            // taken, failed or timed out: the dialog closes

  static bool poll(void* arg) {
    auto* w = static_cast<DialogWait*>(arg);
    if (w->over) return true;
    w->result = WaitForSingleObject(w->mutex, 0);
    w->over = w->result != WAIT_TIMEOUT || GetTickCount() - w->start >= w->limit;
    return w->over;
  }
};

}  // namespace

std::string runGuardName() {
  const std::string sid = userSid();
  if (sid.empty()) return runGuardLocalName();
  return win::format("Global\\%s.%s", baseName, sid);
}

std::string runGuardLocalName() {
  const std::string name = runGuardName();
  if (name.rfind("Global\\", 0) == 0) return "Local\\" + name.substr(7);
  return win::format("Local\\%s", baseName);
}

RunGuard::~RunGuard() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_) CloseHandle(mutex_);
}

void RunGuard::release() {
  if (held_) ReleaseMutex(mutex_);
  held_ = false;
}

win::Error RunGuard::open() {
  const std::string sid = userSid();
  GuardSecurity security(sid);
  name_ = runGuardName();
  mutex_ = createGuard(security.attributes(), name_);
  if (mutex_ || name_.rfind("Global\\", 0) != 0) {
    if (!mutex_)
      return win::Errorf("не удалось дождаться других запусков установки и удаления: %w", win::Error::Last());
    return {};
  }
  // The global namespace refused it (another user's object under this name,
  // or a token that may not create global objects): the session's guard
  // still keeps this session's runs apart.
  const win::Error refused = win::Error::Last();
  const std::string local = runGuardLocalName();
  logf("run guard %s: %v; using %s", name_, refused, local);
  name_ = local;
  mutex_ = createGuard(security.attributes(), name_);
  if (!mutex_) return win::Errorf("не удалось дождаться других запусков установки и удаления: %w", win::Error::Last());
  return {};
}

win::Error RunGuard::take(unsigned long waitMs) { return take(GuardWait{}, waitMs); }

win::Error RunGuard::take(const GuardWait& dialog, unsigned long waitMs) {
  if (held_) return {};
  if (!mutex_) {
    if (win::Error err = open()) return err;
  }
  DWORD rc = WaitForSingleObject(mutex_, 0);
  if (rc == WAIT_TIMEOUT && waitMs > 0) {
    logf("waiting for another run of the setup to end (%s)", name_);
    bool shown = false;
    if (!dialog.title.empty()) {
      DialogWait wait{mutex_, GetTickCount(), waitMs};
      win::TaskDialog d;
      d.Title = dialog.title;
      d.Instruction = "Ожидание другого запуска";
      d.Content = dialog.content;
      d.Buttons = {cancelButton()};
      d.Icon = 1;  // the setup's own icon
      d.Poll = &DialogWait::poll;
      d.PollArg = &wait;
      const win::TaskDialog::Result r = d.Show();
      if (r.err.ok()) {
        shown = true;
        if (!wait.over) return errCancelled;  // the user cancelled the wait
        rc = wait.result;
      } else {
        logf("waiting without a dialog: %v", r.err);
      }
    }
    if (!shown) rc = WaitForSingleObject(mutex_, waitMs);
  }
  switch (rc) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the run that held it ended without letting go
      held_ = true;
      return {};
    case WAIT_TIMEOUT:
      return win::Error::New(busy);
    default:
      return win::Errorf("не удалось дождаться других запусков установки и удаления: %w", win::Error::Last());
  }
}

}  // namespace setup
