// UTF-8 inside, UTF-16 only at the Windows call.
#pragma once
#include <string>
#include <string_view>

namespace win {

// NUL-terminated UTF-16 form of s. Stops at the first zero byte; an ill-formed
// byte becomes U+FFFD; an encoded lone surrogate (ED A0 80 .. ED BF BF)
// becomes that surrogate unit. Never fails.
class Utf16 {
 public:
  explicit Utf16(std::string_view s);
  const wchar_t* c_str() const { return w_.c_str(); }
  operator const wchar_t*() const { return w_.c_str(); }
  const std::wstring& str() const { return w_; }
  size_t size() const { return w_.size(); }

 private:
  std::wstring w_;
};

// UTF-8 form of UTF-16 text; a lone surrogate is written in the generalised
// three-byte form, so that any Windows name survives the round trip.
std::string fromUtf16(std::wstring_view w);
std::string fromUtf16(const wchar_t* w);

}  // namespace win
