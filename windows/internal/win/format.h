// One small type-safe formatter for log lines and messages.
//   %s  text unchanged (an error gives its text, a number its digits)
//   %v  an error's full text, "true"/"false" for a flag, text, a number
//   %d  a number in decimal
//   %q  a quoted text, or a list of texts as ["a" "b"]
//   %w  an error's full text; Errorf keeps that error as the cause
//   %%  a percent sign
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "win/error.h"

namespace win {

struct FormatArg {
  enum Kind { Text, Int, UInt, Bool, Err, List } kind;
  std::string_view text;
  int64_t i = 0;
  uint64_t u = 0;
  bool b = false;
  const Error* err = nullptr;
  const std::vector<std::string>* list = nullptr;

  FormatArg(const std::string& s) : kind(Text), text(s) {}
  FormatArg(std::string_view s) : kind(Text), text(s) {}
  FormatArg(const char* s) : kind(Text), text(s ? s : "") {}
  FormatArg(bool v) : kind(Bool), b(v) {}
  FormatArg(const Error& e) : kind(Err), err(&e) {}
  FormatArg(const std::vector<std::string>& l) : kind(List), list(&l) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FormatArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind = Int;
      i = v;
    } else {
      kind = UInt;
      u = v;
    }
  }
};

std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t n);

template <class... A>
std::string format(std::string_view fmt, const A&... a) {
  const FormatArg args[] = {FormatArg(a)..., FormatArg("")};
  return formatArgs(fmt, args, sizeof...(A));
}

// Quotes one text: backslash, double quote, control and non-printable
// characters escaped; printable non-ASCII characters kept.
std::string quote(std::string_view s);

// v in decimal, with leading zeros up to width digits.
std::string zeroPadded(uint64_t v, int width);

// An error made from a format; an Error given for "%w" stays attached as the
// cause, so that identity tests see through it.
template <class... A>
Error Errorf(std::string_view fmt, const A&... a) {
  std::string text = format(fmt, a...);
  const Error* cause = nullptr;
  if (fmt.find("%w") != std::string_view::npos) {
    auto pick = [&](const auto& v) {
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Error>)
        if (!cause) cause = &v;
    };
    (pick(a), ...);
  }
  return cause ? Error::Wrap(std::move(text), *cause) : Error::New(std::move(text));
}

}  // namespace win
