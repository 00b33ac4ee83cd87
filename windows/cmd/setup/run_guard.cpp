#include "run_guard.h"

#include <windows.h>
#include <commctrl.h>
#include <aclapi.h>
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

const char* busy = "другая установка или удаление Rolva ещё не завершены — повторите позже";
const char* unchecked = "не удалось проверить, не идёт ли другая установка или удаление Rolva: %w";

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
    // Owned by the user, also when the run is elevated (an elevated token
    // would make the administrators its owner): the owner is how a run
    // tells its own user's guard from one that someone else made first.
    const std::string dacl = win::format("O:%sD:P(A;;0x%s;;;%s)", sid, hex(waiterRights), sid);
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

// The owner of a kernel object as SID text; empty when it cannot be read.
// A guard that the system or the administrators own counts as the user's
// own: only they could have made it so (an elevated run of an earlier
// setup, which did not name the owner, gave its guard to the
// administrators), and they could take any object anyway. Nor does an
// object with no owner at all tell of another account: Windows gives every
// object an owner, the creator's when its descriptor names none, and Wine
// gives none to an object made without a descriptor.
std::string ownerOf(HANDLE object, const std::string& sid) {
  using GetSecurityInfoFn = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*,
                                           PACL*, PSECURITY_DESCRIPTOR*);
  auto get = win::Fn<GetSecurityInfoFn>(win::procs::GetSecurityInfo);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!get || get(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
                  ERROR_SUCCESS)
    return {};
  std::string out;
  wchar_t* text = nullptr;
  if (!owner || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid)) {
    out = sid;
  } else if (owner && ConvertSidToStringSidW(owner, &text)) {
    out = win::fromUtf16(text);
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

// The guard under name, made or opened. One that stood already counts only
// when the user owns it, as every guard this setup makes is owned (an
// object anyone else made, under a name anyone can guess, would let them
// hold up every run): otherwise no handle, and foreign names its owner
// ("?" when it cannot be read).
HANDLE createGuard(SECURITY_ATTRIBUTES* sa, const std::string& name, const std::string& sid, std::string& foreign) {
  using CreateMutexExFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
  foreign.clear();
  auto create = win::Fn<CreateMutexExFn>(win::procs::CreateMutexExW);
  if (!create) return nullptr;
  // Reading the owner takes READ_CONTROL, which the owner always has.
  HANDLE h = create(sa, win::Utf16(name), 0, waiterRights | READ_CONTROL);
  if (!h || GetLastError() != ERROR_ALREADY_EXISTS || sid.empty()) return h;
  const std::string owner = ownerOf(h, sid);
  if (owner == sid) return h;
  CloseHandle(h);
  foreign = owner.empty() ? "?" : owner;
  return nullptr;
}

win::Error guardError(const std::string& foreign) {
  if (!foreign.empty())
    return win::Errorf(unchecked, win::Error::New("такую же блокировку уже создала другая учётная запись"));
  return win::Errorf(unchecked, win::Error::Last());
}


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
  std::string foreign;
  mutex_ = createGuard(security.attributes(), name_, sid, foreign);
  if (mutex_ || name_.rfind("Global\\", 0) != 0) {
    if (!mutex_) return guardError(foreign);
    return {};
  }
  // The global namespace refused it (another user's object under this name,
  // or a token that may not create global objects), or another account made
  // it first: any user may create a name in the global namespace, and one
  // that waits there would hold up every run of this user. The session's
  // guard still keeps this session's runs apart.
  const std::string local = runGuardLocalName();
  if (!foreign.empty()) {
    logf("run guard %s: made by another account (%s); using %s", name_, foreign, local);
  } else {
    logf("run guard %s: %v; using %s", name_, win::Error::Last(), local);
  }
  name_ = local;
  mutex_ = createGuard(security.attributes(), name_, sid, foreign);
  if (!mutex_) {
    if (!foreign.empty()) logf("run guard %s: made by another account (%s)", name_, foreign);
    return guardError(foreign);
  }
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
      d.Instruction = "Подождите";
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
      return win::Errorf(unchecked, win::Error::Last());
  }
}

}  // namespace setup
