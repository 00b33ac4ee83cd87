// Closing the running application for a flow.
#pragma once
#include <type_traits>

#include "close_app.h"
#include "win/error.h"

namespace setup {

namespace detail {
// closeApp's result as an error, whether it reports one or not.
template <class Close>
win::Error closeResult(Close close) {
  if constexpr (std::is_void_v<decltype(close())>) {
    close();
    return {};
  } else {
    return close();
  }
}
}  // namespace detail

// Closes every running copy of Rolva; the error when one stays. The flows
// call this only once every check that can fail without closing has passed.
[[nodiscard]] inline win::Error closeRolva() {
  return detail::closeResult([] { return closeApp(); });
}

}  // namespace setup
