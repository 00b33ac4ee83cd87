// A large file's data sent to the disk while the rest of it is still being
// written, so that the flush before its rename finds little left to do.
#pragma once

#include <windows.h>

#include <cstdint>

#include "win/handle.h"

namespace setup {

// One writer reports how much it has written; each time another stride of
// data stands unflushed, a thread of its own flushes the file while the
// writer goes on. These flushes only bring the disk's work forward: they are
// no barrier, and their failures change nothing. The barrier stays the
// writer's own flush after the last byte.
class WriteBehind {
 public:
  explicit WriteBehind(HANDLE file) : file_(file) {}
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Waits for a flush under way: none is left running on the file.
  ~WriteBehind() { stop(); }

  // The file will hold size bytes: a quarter of it (from 1 to 8 MiB) then
  // goes to the disk at a time, so that what the last flush finds is small
  // at every size.
  void expect(uint64_t size);
  // How much unflushed data starts a flush.
  uint64_t stride() const { return stride_; }
  // The writer has written total bytes to the file so far.
  void wrote(uint64_t total);
  // Stops flushing and waits for a flush under way.
  void stop();
  // Flushes made so far.
  unsigned flushes() const { return flushes_; }

 private:
  static unsigned long __stdcall run(void* self);

  HANDLE file_;
  uint64_t stride_ = 8u << 20;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE asked_ = CONDITION_VARIABLE_INIT;
  uint64_t requested_ = 0;  // written when the last flush was asked for
  bool pending_ = false;    // a flush asked for and not yet begun
  bool stopping_ = false;
  bool started_ = false;
  unsigned flushes_ = 0;
  win::Threads thread_;
};

}  // namespace setup
