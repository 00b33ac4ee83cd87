// What an Error holds, for the files that make errors (error.cpp,
// error_wrap.cpp); everyone else sees only Error.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "win/error.h"

namespace win {

struct Error::Impl {
  std::string text;
  uint32_t code;
  Error cause;
  Kind kind;
  std::vector<ErrorPart> parts;  // other errors' texts inside text, in order
  mutable std::atomic<long> refs{1};
};

}  // namespace win
