#include "write_behind.h"

#include <algorithm>

namespace setup {

void WriteBehind::expect(uint64_t size) { stride_ = std::clamp<uint64_t>(size / 4, 1u << 20, 8u << 20); }

void WriteBehind::wrote(uint64_t total) {
#if defined(ROLVA_NO_BARRIERS) || defined(ROLVA_CALLS_IN_ORDER)
  // The bench's build without barriers has none of their costs; the fault
  // build counts no call that a thread makes at a moment of its own.
  (void)total;
#else
  if (total - requested_ < stride_) return;
  AcquireSRWLockExclusive(&lock_);
  if (!stopping_) {
    requested_ = total;
    pending_ = true;
  }
  ReleaseSRWLockExclusive(&lock_);
  // Wakes the thread through the lock's own wait, which needs nothing from
  // Wine's server while a flush there holds it up.
  WakeConditionVariable(&asked_);
  if (!started_) {
    started_ = true;
    // Without a thread the barrier flush does all the work, as before.
    if (!thread_.Start(&WriteBehind::run, this, 64 * 1024)) stopping_ = true;
  }
#endif
}

void WriteBehind::stop() {
  AcquireSRWLockExclusive(&lock_);
  stopping_ = true;
  ReleaseSRWLockExclusive(&lock_);
  WakeConditionVariable(&asked_);
  thread_.Join();
}

unsigned long __stdcall WriteBehind::run(void* self) {
  auto& w = *static_cast<WriteBehind*>(self);
  AcquireSRWLockExclusive(&w.lock_);
  for (;;) {
    while (!w.pending_ && !w.stopping_) SleepConditionVariableSRW(&w.asked_, &w.lock_, INFINITE, 0);
    if (w.stopping_) break;
    w.pending_ = false;
    ReleaseSRWLockExclusive(&w.lock_);
    if (FlushFileBuffers(w.file_)) ++w.flushes_;
    AcquireSRWLockExclusive(&w.lock_);
  }
  ReleaseSRWLockExclusive(&w.lock_);
  return 0;
}

}  // namespace setup
