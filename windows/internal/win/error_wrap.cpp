// Error::Wrap and Error::cause in a file of their own: the setup makes its
// wrapped errors with Errorf and "%w" and asks a cause only through is(), so
// its image leaves this out.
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

Error Error::cause() const { return impl_ ? impl_->cause : Error(); }

}  // namespace win
