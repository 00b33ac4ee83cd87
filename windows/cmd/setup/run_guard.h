// One setup run at a time in a user's session: a named mutex that a run
// holds while it changes the machine.
#pragma once
#include <string_view>

#include "win/error.h"

namespace setup {

// The guard's name: in the session's own namespace, derived from the product.
inline constexpr std::string_view runGuardName = "Local\\Rolva.Setup.Run";
// How long a run waits for another one to end.
inline constexpr unsigned long runGuardWaitMs = 60000;

class RunGuard {
 public:
  RunGuard() = default;
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // Takes the guard, waiting up to waitMs while another run holds it; a guard
  // left by a run that was killed counts as free. Fails with "другая
  // установка или удаление Rolva ещё не завершены — повторите позже" when
  // the wait runs out. Taking it again on the same thread is no error.
  [[nodiscard]] win::Error take(unsigned long waitMs = runGuardWaitMs);
  bool held() const { return held_; }

 private:
  void* mutex_ = nullptr;
  bool held_ = false;
};

}  // namespace setup
