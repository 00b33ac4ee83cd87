#include "run_guard.h"

#include <windows.h>

#include "win/format.h"
#include "win/utf16.h"

namespace setup {

RunGuard::~RunGuard() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_) CloseHandle(mutex_);
}

win::Error RunGuard::take(unsigned long waitMs) {
  if (held_) return {};
  if (!mutex_) {
    mutex_ = CreateMutexW(nullptr, FALSE, win::Utf16(runGuardName));
    if (!mutex_) return win::Errorf("не удалось дождаться других запусков установки: %w", win::Error::Last());
  }
  switch (WaitForSingleObject(mutex_, waitMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the run that held it ended without letting go
      held_ = true;
      return {};
    case WAIT_TIMEOUT:
      return win::Error::New("другая установка или удаление Rolva ещё не завершены — повторите позже");
    default:
      return win::Errorf("не удалось дождаться других запусков установки: %w", win::Error::Last());
  }
}

}  // namespace setup
