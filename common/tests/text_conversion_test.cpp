/*
 * Tests the conversions in text_conversion. WidenText works under the process's LC_CTYPE and stops
 * at a zero byte. UTF-16 decoding joins surrogate pairs and turns lone surrogates and an odd
 * trailing byte into U+FFFD. Utf16LeToUtf8 must match WideToUtf8 applied to the wide result.
 * Encoding replaces unencodable values, and UTF-8 decoding turns each malformed sequence into one
 * replacement.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "common/text_conversion.h"

namespace CorvantiPellora::CPCommon {
namespace {

TEST(WidenTextTest, StopsAtZeroAndConvertsUnderLocale) {
  // WidenText converts under LC_CTYPE, so a UTF-8 locale is set first; it is not restored
  // afterwards.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  EXPECT_EQ(WidenText(""), L"");
  // A leading zero byte ends the text at once, whatever follows it.
  EXPECT_EQ(WidenText(std::string("\0abc", 4)), L"");
  EXPECT_EQ(WidenText(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(WidenText("plain ascii"), L"plain ascii");
  EXPECT_EQ(WidenText("Gr\xC3\xBC\xC3\x9F" "e"), L"Gr\u00FC\u00DFe");
  // A single invalid byte makes the whole result empty, not a partial text.
  EXPECT_EQ(WidenText("bad \xFF byte"), L"");
}

TEST(Utf16Test, DecodesLittleEndianWithSurrogates) {
  // Unlike WidenText, a zero unit here is kept as a character, as the six-byte case shows.
  struct Case { std::string bytes; std::wstring text; } cases[] = {
      {std::string("A\0\xE9\0", 4), L"A\u00E9"},
      {std::string("\x3D\xD8\x00\xDE", 4), L"\U0001F600"},         // pair joined
      {std::string("\x3D\xD8" "A\0", 4), L"\uFFFDA"},               // lone high
      {std::string("\x00\xDE", 2), L"\uFFFD"},                     // lone low
      {std::string("A\0B", 3), L"A\uFFFD"},                         // odd byte
      {std::string("A\0\x3D\xD8", 4), L"A\uFFFD"},                  // lone high at the end
      {std::string("\x00\xDE\x3D\xD8", 4), L"\uFFFD\uFFFD"},         // pair reversed
      {std::string("\0\0\xAC\x20\x00\x04", 6), std::wstring(L"\0\u20AC\u0400", 3)},
      {std::string(), L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(Utf16LeToWide(c.bytes), c.text);
    // The UTF-8 form is the same text, written once in its own buffer.
    EXPECT_EQ(Utf16LeToUtf8(c.bytes.data(), c.bytes.size()), WideToUtf8(c.text));
  }
}

TEST(Utf16Test, EncodesAndRoundTrips) {
  const std::wstring text = L"Gr\u00FC\u00DFe \u20AC \U0001F600";
  EXPECT_EQ(Utf16LeToWide(WideToUtf16Le(text)), text);
  EXPECT_EQ(WideToUtf16Le(L"\U0001F600"), std::string("\x3D\xD8\x00\xDE", 4));
  // A lone surrogate and a value above U+10FFFF are both written as U+FFFD.
  EXPECT_EQ(WideToUtf16(std::wstring(1, static_cast<wchar_t>(0xD800))), u"\uFFFD");
  EXPECT_EQ(WideToUtf16(std::wstring(1, static_cast<wchar_t>(0x110000))), u"\uFFFD");
}

TEST(Utf8Test, EncodesAndDecodes) {
  const std::wstring text = L"a\u00E9\u20AC\U0001F600";
  EXPECT_EQ(WideToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
}

TEST(Utf8Test, MalformedInputBecomesReplacement) {
  // Each malformed sequence gives one U+FFFD for the bytes consumed. A byte that breaks a sequence
  // is decoded afresh, as the trailing x and a show.
  struct Case { std::string bytes; std::wstring text; } cases[] = {
      {"\xFF" "a", L"\uFFFDa"},
      {"\xC3", L"\uFFFD"},                        // cut short
      {"\xC0\xAF", L"\uFFFD"},                    // overlong "/"
      {"\xED\xA0\x80", L"\uFFFD"},                // encoded surrogate
      {"\xE2\x82" "x", L"\uFFFDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Utf8ToWide(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
