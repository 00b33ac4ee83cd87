/*
 * Converts between UTF-8 and UTF-16 in one pass each way, carrying lone surrogates through instead
 * of replacing them.
 */
#include "win/utf16.h"

#include "win/unicode.h"

namespace win {

Utf16::Utf16(std::string_view s) {
  w_.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\0') break;
    char32_t cp;
    size_t n = decodeUtf8(s, i, cp, /*lax=*/true);
    if (n == 0) {
      w_.push_back(0xFFFD);
      // Skips a single byte, so valid text right after a bad one still decodes.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, giving the pair D83D DE00.
      cp -= 0x10000;
      w_.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      w_.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      w_.push_back(static_cast<wchar_t>(cp));
    }
    i += n;
  }
}

std::string fromUtf16(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t cp = static_cast<char16_t>(w[i]);
    // A high surrogate at the end, or without a low one after it, is appended alone.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
      char32_t lo = static_cast<char16_t>(w[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::string fromUtf16(const wchar_t* w) { return w ? fromUtf16(std::wstring_view(w)) : std::string(); }

}  // namespace win
