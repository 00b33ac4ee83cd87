// Error::Wrap in a file of its own: the setup makes its wrapped errors with
// Errorf and "%w", so its image leaves this out.
#include "win/error.h"

#include <vector>

#include "win/error_impl.h"

namespace win {

Error Error::Wrap(std::string text, const Error& cause) {
  Error e = make(std::move(text), 0, cause);
  if (cause) {
    const std::string& inner = cause.impl_->text;
    const size_t at = e.impl_->text.rfind(inner);
    if (at != std::string::npos && !inner.empty())
      const_cast<Impl*>(e.impl_)->parts.push_back({at, inner.size(), cause});
  }
  return e;
}

}  // namespace win
