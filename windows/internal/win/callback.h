// A callable handed down for the length of one call: a pointer to the
// caller's lambda and one function that calls it. Unlike std::function it
// never copies the lambda nor allocates, and it adds no type-erasure tables
// per lambda to the image. The callee must not keep it past the call.
#pragma once
#include <type_traits>

namespace win {

template <class Signature>
class Callback;

template <class R, class... A>
class Callback<R(A...)> {
 public:
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, Callback>, int> = 0>
  Callback(const F& f)
      : target_(&f), call_([](const void* t, A... a) -> R { return (*static_cast<const F*>(t))(a...); }) {}

  R operator()(A... a) const { return call_(target_, a...); }

 private:
  const void* target_;
  R (*call_)(const void*, A...);
};

}  // namespace win
