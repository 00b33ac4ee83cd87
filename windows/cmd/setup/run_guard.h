// One setup run at a time for a user: a named mutex that a run holds while
// it changes the machine.
#pragma once
#include <string>
#include <string_view>

#include "win/error.h"

namespace setup {

// How long a run waits for another one to end.
inline constexpr unsigned long runGuardWaitMs = 60000;

// The guard's name: one per user, whatever session or elevation a run has,
// in the global namespace ("Global\Rolva.Setup.Run.<the user's SID>");
// the session's own name ("Local\Rolva.Setup.Run") when the user's SID
// cannot be read.
std::string runGuardName();
// The name a run falls back to where the global namespace refuses the
// guard: the same name in the session's namespace.
std::string runGuardLocalName();

// What an interactive run shows while it waits: the dialog's title and text.
// An empty title waits without a window.
struct GuardWait {
  std::string_view title;
  std::string_view content;
};

class RunGuard {
 public:
  RunGuard() = default;
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // Takes the guard, waiting up to waitMs while another run holds it (and
  // logging that it waits); a guard left by a run that was killed counts as
  // free. The guard is created for the user alone and opened with the
  // rights a waiter needs (SYNCHRONIZE | MUTEX_MODIFY_STATE), so that an
  // elevated run's guard is one a plain run of the same user can wait on.
  // With a dialog, the user sees the wait and may cancel it (errCancelled).
  // Fails with "другая установка или удаление Rolva ещё не завершены —
  // повторите позже" when the wait runs out. Taking it again on the same
  // thread is no error. A guard that another account made first under the
  // name is not used: the session's guard is taken instead, and the log
  // says so.
  [[nodiscard]] win::Error take(unsigned long waitMs = runGuardWaitMs);
  [[nodiscard]] win::Error take(const GuardWait& dialog, unsigned long waitMs = runGuardWaitMs);
  // Lets another run go on; the guard may be taken again.
  void release();
  bool held() const { return held_; }
  // The name the guard was opened under (empty before the first take).
  const std::string& name() const { return name_; }

 private:
  [[nodiscard]] win::Error open();
  void* mutex_ = nullptr;
  bool held_ = false;
  std::string name_;
};

}  // namespace setup
