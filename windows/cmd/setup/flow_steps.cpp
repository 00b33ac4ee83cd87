#include "flow_steps.h"

#include "fatal.h"

namespace setup {

Journal::Entry& Journal::add() {
  // A flow has a fixed, short list of steps: more is a fault of the flow.
  if (count_ == capacity) fatal();
  entries_[count_] = {};
  return entries_[count_++];
}

win::Error Journal::undo(win::Error err) {
  while (count_ > 0) {
    const Entry& e = entries_[--count_];
    e.undo(e.step);
  }
  return err;
}

void Journal::keep() {
  for (size_t i = 0; i < count_; ++i)
    if (entries_[i].keep) entries_[i].keep(entries_[i].step);
  count_ = 0;
}

}  // namespace setup
