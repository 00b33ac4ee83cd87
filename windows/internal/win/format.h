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

// One argument as the formatter reads it: its kind and one value (every call
// of format() fills an array of these in place, so each is kept small).
struct FormatArg {
  enum Kind { Text, Int, UInt, Bool, Err, List } kind;
  union {
    std::string_view text;
    int64_t i;
    uint64_t u;
    bool b;
    const Error* err;
    const std::vector<std::string>* list;
  };

  FormatArg(const std::string& s) : kind(Text), text(s) {}
  FormatArg(std::string_view s) : kind(Text), text(s) {}
  FormatArg(const char* s) : kind(Text), text(s ? s : "") {}
  FormatArg(bool v) : kind(Bool), b(v) {}
  FormatArg(const Error& e) : kind(Err), err(&e) {}
  FormatArg(const std::vector<std::string>& l) : kind(List), list(&l) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind(Int), i(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind(UInt), u(v) {}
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

// Errorf's work, once for all its callers: the text, and the cause kept when
// the format has a "%w".
Error errorfArgs(std::string_view fmt, const FormatArg* args, size_t n, const Error* cause);

// An error made from a format; an Error given for "%w" stays attached as the
// cause, so that identity tests see through it.
template <class... A>
Error Errorf(std::string_view fmt, const A&... a) {
  const Error* cause = nullptr;
  auto pick = [&](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Error>)
      if (!cause) cause = &v;
  };
  (pick(a), ...);
  const FormatArg args[] = {FormatArg(a)..., FormatArg("")};
  return errorfArgs(fmt, args, sizeof...(A), cause);
}

}  // namespace win
