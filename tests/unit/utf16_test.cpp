#include <gtest/gtest.h>

#include "win/utf16.h"

using win::fromUtf16;
using win::Utf16;

namespace {

// The units of the converted text, including the terminating NUL.
std::vector<unsigned> units(const std::string& s) {
  Utf16 w(s);
  const wchar_t* p = w.c_str();
  std::vector<unsigned> out;
  for (size_t i = 0; i <= w.size(); ++i) out.push_back(static_cast<unsigned>(static_cast<char16_t>(p[i])));
  return out;
}

}  // namespace

TEST(Utf16, Cases) {
  struct Case {
    std::string in;
    std::vector<unsigned> want;
  };
  const Case cases[] = {
      {"", {0}},
      {std::string("ab\0cd", 5), {'a', 'b', 0}},
      {std::string("\0abc", 4), {0}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00, 0}},                 // U+1F600
      {"\xFF", {0xFFFD, 0}},
      {"Установка Rolva", {0x423, 0x441, 0x442, 0x430, 0x43D, 0x43E, 0x432, 0x43A, 0x430, ' ', 'R', 'o', 'l', 'v',
                           'a', 0}},
      {"a\xED\xA0\x80z", {'a', 0xD800, 'z', 0}},                 // encoded lone surrogates
      {"\xED\xBF\xBF", {0xDFFF, 0}},
      {"\xED\xA0\xBD\xED\xB8\x80", {0xD83D, 0xDE00, 0}},         // a pair written as two halves
      {"\xC0\xAF", {0xFFFD, 0xFFFD, 0}},                         // overlong "/"
      {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD, 0}},             // overlong, three bytes
      {"\xE2\x82", {0xFFFD, 0xFFFD, 0}},                         // cut short at the end
      {"\xE2\x82x", {0xFFFD, 0xFFFD, 'x', 0}},                   // cut short before a letter
      {"\x80z", {0xFFFD, 'z', 0}},                               // a lone continuation byte
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0}}, // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF, 0}},                 // U+10FFFF
      {"\xEF\xBF\xBD", {0xFFFD, 0}},
      {"\xC3\xA9\x00\xC3\xA9", {0xE9, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(units(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(Utf16, NeverNull) {
  Utf16 w("");
  ASSERT_NE(w.c_str(), nullptr);
  EXPECT_EQ(w.c_str()[0], L'\0');
  EXPECT_EQ(static_cast<const wchar_t*>(w), w.c_str());
}

TEST(Utf16, RoundTrip) {
  // Any UTF-16, lone surrogates included, survives the trip through UTF-8.
  const std::wstring texts[] = {L"", L"C:\\Users\\Пользователь\\Rolva — Админка.lnk", L"\xD83D\xDE00",
                                std::wstring(1, wchar_t(0xD800)) + L"x" + wchar_t(0xDC00), L"\xFFFD\xFEFF"};
  for (const std::wstring& w : texts) EXPECT_EQ(Utf16(fromUtf16(w)).str(), w);
  EXPECT_EQ(fromUtf16(L"Ёж"), "Ёж");
  EXPECT_EQ(fromUtf16(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(fromUtf16(std::wstring(1, wchar_t(0xDC00))), "\xED\xB0\x80");
}
