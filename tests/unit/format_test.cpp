/*
 * Checks the text helpers against fixed expected strings and values: message formatting, quoting,
 * errors that wrap a cause, and the character properties. Quoting and formatting meet in %q, which
 * escapes its argument as quote does. Error values enter formatting as arguments, and Errorf can
 * also keep one as a cause. The last test condenses the properties of the whole code point range
 * into one number, while those before it name single characters, so a failure there shows which
 * one is wrong.
 */
#include <gtest/gtest.h>

#include "win/format.h"
#include "win/unicode.h"

using win::Error;
using win::Errorf;
using win::format;
using win::quote;

TEST(Format, Verbs) {
  const std::vector<std::string> none, args = {"/S", "/D=C:\\Apps\\Rolva"};
  const Error err = Error::New("boom");
  // An empty list still prints its brackets, so a log line shows that there were no arguments.
  EXPECT_EQ(format("setup %s, args %q", "1.0.0", none), "setup 1.0.0, args []");
  EXPECT_EQ(format("setup %s, args %q", std::string("1.0.0"), args),
            "setup 1.0.0, args [\"/S\" \"/D=C:\\\\Apps\\\\Rolva\"]");
  EXPECT_EQ(format("install to %s, desktop shortcuts: %v", "C:\\x", true), "install to C:\\x, desktop shortcuts: true");
  EXPECT_EQ(format("%v/%v", false, err), "false/boom");
  EXPECT_EQ(format("%d %d %d", 42, -7, uint64_t(6498304)), "42 -7 6498304");
  EXPECT_EQ(format("%s", err), "boom");
  EXPECT_EQ(format("%q", "a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(format("100%% %s", "x"), "100% x");
  // A verb without an argument leaves a marker in the text, and the rest of the message survives.
  EXPECT_EQ(format("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(format("no verbs"), "no verbs");
  EXPECT_EQ(format("trailing %"), "trailing %");
  EXPECT_EQ(format("%v", Error()), "");
}

TEST(Format, Quote) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"Привет, Ёж", "\"Привет, Ёж\""},
      {"a\tb\nc\rd\ae\bf\fg\vh", "\"a\\tb\\nc\\rd\\ae\\bf\\fg\\vh\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"\xFF\xFE", "\"\\xff\\xfe\""},
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is no character
      {"\xC2\x85", "\"\\u0085\""},              // C1 control
      {"\xC2\xA0", "\"\\u00a0\""},              // no-break space
      {"\xC2\xAD", "\"\\u00ad\""},              // soft hyphen
      {"\xE2\x80\x8B", "\"\\u200b\""},          // zero-width space
      {"\xE2\x80\x83", "\"\\u2003\""},          // em space
      {"\xEF\xBB\xBF", "\"\\ufeff\""},
      {"\xEE\x80\x80", "\"\\ue000\""},          // private use
      {"\xCD\xB8", "\"\\u0378\""},              // unassigned
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},  // language tag
      {"\xF0\x9F\x98\x80 — «»", "\"\xF0\x9F\x98\x80 — «»\""},
      {"e\xCC\x81", "\"e\xCC\x81\""},           // combining mark
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},      // U+FFFD itself is printable
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(Format, ErrorfKeepsCause) {
  const Error cause = Error::New("нет доступа");
  const Error e = Errorf("не удалось записать %s: %w", "Rolva.exe", cause);
  EXPECT_EQ(e.text(), "не удалось записать Rolva.exe: нет доступа");
  EXPECT_TRUE(e.is(cause));
  // %v yields the same text as %w but does not link the cause, so is() cannot find it.
  const Error plain = Errorf("без причины %v", cause);
  EXPECT_EQ(plain.text(), "без причины нет доступа");
  EXPECT_FALSE(plain.is(cause));
}

TEST(Unicode, Properties) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000})
    EXPECT_TRUE(win::isSpace(c)) << std::hex << unsigned(c);
  for (char32_t c : {0x200B, 0xFEFF, 0x180E, 0x41, 0x00})
    EXPECT_FALSE(win::isSpace(c)) << std::hex << unsigned(c);
  EXPECT_EQ(win::toLower(U'Ж'), U'ж');
  EXPECT_EQ(win::toLower(char32_t(0x130)), U'i');
  EXPECT_EQ(win::toLower(char32_t(0x212A)), U'k');
  // Lowering and folding differ and cannot stand in for each other: 0x17F folds to s but lowers to
  // itself, while 0x130 lowers to i but folds to itself.
  EXPECT_EQ(win::toLower(char32_t(0x17F)), char32_t(0x17F));
  EXPECT_EQ(win::fold(char32_t(0x17F)), U's');
  EXPECT_EQ(win::fold(char32_t(0x212A)), U'k');
  EXPECT_EQ(win::fold(char32_t(0x130)), char32_t(0x130));
  EXPECT_EQ(win::fold(char32_t(0x131)), char32_t(0x131));
  EXPECT_EQ(win::fold(char32_t(0x3C2)), char32_t(0x3C3));  // final sigma
  EXPECT_EQ(win::fold(char32_t(0x1E9E)), char32_t(0xDF));  // capital sharp s
  EXPECT_EQ(win::trimSpace("\xE3\x80\x80 x y\xC2\xA0\xE2\x80\xA8"), "x y");
  EXPECT_EQ(win::trimSpace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  // A byte that is not valid UTF-8 is kept as it stands, neither trimmed nor replaced.
  EXPECT_EQ(win::trimSpace(" \xFF "), "\xFF");
  EXPECT_EQ(win::toLower("SILENT Ёлка \xFF"), "silent ёлка \xFF");
  EXPECT_TRUE(win::equalFold("UNINSTALL.EXE", "uninstall.exe"));
  EXPECT_TRUE(win::equalFold("Ёлка", "ёЛКА"));
  EXPECT_FALSE(win::equalFold("uninstall.exe", "uninstall.ex"));
}

// Every character's properties against Unicode 14.0.0 itself: the digest is
// what `python3 tools/make_unicode_tables.py --digest` computes from
// Python's own Unicode data, the same way as here.
TEST(Unicode, EveryCharacterAsTheUnicodeData) {
  uint64_t h = 0xCBF29CE484222325;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // The fields must not overlap: a code point needs 21 bits, so lower case takes bits 1 to 21
    // and folding bits 22 to 42. For A, v is 1 | 0x61 << 1 | 0x61 << 22 = 0x184000C3.
    const uint64_t v = uint64_t(win::isPrint(c)) | uint64_t(win::toLower(c)) << 1 | uint64_t(win::fold(c)) << 22 |
                       uint64_t(win::isSpace(c)) << 43;
    h = (h ^ v) * 0x100000001B3;
  }
  EXPECT_EQ(h, 0xA9CE27ED1371049Dull);
}
