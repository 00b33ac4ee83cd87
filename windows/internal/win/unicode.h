// Unicode character properties that the setup needs: white space, printable
// characters, simple lower-case mapping and simple case folding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace win {

// The White_Space property.
bool isSpace(char32_t c);
// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool isPrint(char32_t c);
// The one-to-one lower-case mapping (U+0130 -> "i", KELVIN SIGN -> "k").
char32_t toLower(char32_t c);
// The simple case folding: two characters are equal ignoring case exactly
// when their foldings are equal.
char32_t fold(char32_t c);

// Decodes one UTF-8 sequence at s[i]: its length in bytes, or 0 when the
// bytes there are not well formed (then cp is not set). Encoded lone
// surrogates (ED A0 80 .. ED BF BF) are accepted only when lax is true.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp, bool lax = false);
void appendUtf8(std::string& out, char32_t cp);

// Text helpers over UTF-8; ill-formed bytes are kept as they are.
std::string trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);

}  // namespace win
