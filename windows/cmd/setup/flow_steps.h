// What a flow has changed so far, each change with its way back.
#pragma once
#include <cstddef>

#include "win/error.h"

namespace setup {

// The install and the uninstall change the machine in steps. A step either
// succeeds, and its undo goes on the journal, or fails having put back
// what it changed itself; the flow then undoes the steps before it, newest
// first (undo), and the machine is left as the flow found it. A step that
// adds to an earlier step's change (another folder made, the new program
// put in place) is undone with that step. Once the flow has succeeded, the
// journal lets the steps go (keep): what each kept only to undo its change
// (an old file under a side name, an old link) goes, in the order the steps
// ran.
//
// A step is an object of the flow, which outlives the journal's use of it,
// with `void undo()` and, when it keeps anything, `void keep()`. The journal
// holds it by reference, without allocation.
class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  template <class Step>
  void push(Step& step) {
    Entry& e = add();
    e.step = &step;
    e.undo = [](void* s) { static_cast<Step*>(s)->undo(); };
    if constexpr (requires { step.keep(); }) e.keep = [](void* s) { static_cast<Step*>(s)->keep(); };
  }
  // Undoes every step, newest first; gives back err, the failure that
  // stopped the flow.
  [[nodiscard]] win::Error undo(win::Error err);
  // The flow has succeeded: its changes stay.
  void keep();

 private:
  struct Entry {
    void* step = nullptr;
    void (*undo)(void*) = nullptr;
    void (*keep)(void*) = nullptr;
  };
  Entry& add();
  static constexpr size_t capacity = 8;
  Entry entries_[capacity];
  size_t count_ = 0;
};

}  // namespace setup
