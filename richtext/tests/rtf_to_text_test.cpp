/*
 * Tests RtfToText against reference RTF files with expected UTF-8 text, and against table-driven
 * cases grouped by feature. The features are escapes, skipped groups, symbols, line ends, non-RTF
 * input, the locale-encoded narrow form, and the limits on nesting and length. CheckCases runs
 * each case through the wide one-argument form. LocaleScope sets LC_CTYPE where narrow output
 * depends on it. The last tests feed multi-megabyte hostile inputs and run the reference files on
 * eight threads at once.
 */
#include "richtext/rtf_to_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/text_conversion.h"

namespace CorvantiPellora::RichTextLib {
namespace {

using CPCommon::Utf8ToWide;
using CPCommon::WideToUtf8;

// A missing file is reported and comes back empty, and the callers' checks then fail on it.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  EXPECT_TRUE(stream) << path;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// RTF is 7-bit text; each byte stands for the character of the same value.
std::wstring WidenAscii(const std::string& bytes) { return std::wstring(bytes.begin(), bytes.end()); }

// Keeps LC_CTYPE at a UTF-8 locale for the narrow form, and restores it.
class LocaleScope {
 public:
  // setlocale(LC_CTYPE, nullptr) gives the current name, which is copied because a later setlocale
  // call may overwrite the string it points to.
  explicit LocaleScope(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    EXPECT_NE(std::setlocale(LC_CTYPE, name), nullptr) << name;
  }
  ~LocaleScope() { std::setlocale(LC_CTYPE, saved_.c_str()); }

 private:
  std::string saved_;
};

// Each name has a .rtf input and a .txt file with the expected text in UTF-8.
const char* const kReferenceFiles[] = {
    "plain_paragraphs", "line_ends",   "skipped_groups", "bullets",
    "code_page_1251",   "font_charsets", "unicode",      "symbols",
    "shift_jis",        "unicode_pair", "table_and_binary",
};

std::string ReferencePath(const std::string& name, const char* extension) {
  return std::string(CP_TEST_DATA_DIR) + "/rtf/" + name + extension;
}

TEST(RtfToTextTest, ReferenceFilesInBothForms) {
  // With a UTF-8 locale the narrow form's output is UTF-8 bytes, directly comparable to the .txt
  // file.
  LocaleScope locale("C.UTF-8");
  for (const char* name : kReferenceFiles) {
    SCOPED_TRACE(name);
    const std::string rtf = ReadFileBytes(ReferencePath(name, ".rtf"));
    const std::string expected = ReadFileBytes(ReferencePath(name, ".txt"));
    ASSERT_FALSE(rtf.empty());
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(WideToUtf8(RtfToText(WidenAscii(rtf))), expected);
    // Only the narrow input is given, so only the narrow half of the result may be filled.
    const RtfPlainText narrow = RtfToText(nullptr, &rtf);
    EXPECT_EQ(narrow.second, expected);
    EXPECT_TRUE(narrow.first.empty());
  }
}

TEST(RtfToTextTest, CarriageReturnsOfTheInputChangeNothing) {
  for (const char* name : kReferenceFiles) {
    SCOPED_TRACE(name);
    const std::wstring rtf = WidenAscii(ReadFileBytes(ReferencePath(name, ".rtf")));
    std::wstring withCrLf;
    for (wchar_t character : rtf) {
      // A carriage return goes before each line feed, turning LF line ends into CR LF.
      if (character == L'\n') withCrLf += L'\r';
      withCrLf += character;
    }
    ASSERT_NE(withCrLf, rtf);
    EXPECT_EQ(RtfToText(withCrLf), RtfToText(rtf));
  }
}

struct Case {
  const char* what;
  std::wstring rtf;
  std::wstring text;
};

std::wstring Repeat(const std::wstring& piece, std::size_t count) {
  std::wstring out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

void CheckCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RtfToText(c.rtf), c.text);
  }
}

TEST(RtfToTextTest, CodePageEscapes) {
  // These cases show that \'hh needs two hex digits of either case and that an unknown \ansicpg is
  // read as 1252. A 932 lead byte pairs with the literal A that follows it, or becomes U+FFFD when
  // nothing follows. A font's \fcharset wins inside its group, and \plain returns to the \deff
  // font.
  CheckCases({
      {"1252 by default", L"{\\rtf1\\ansi \\'e9t\\'e9}", L"été"},
      {"1252 upper half", L"{\\rtf1\\ansi\\ansicpg1252 \\'80\\'85\\'93x\\'94}", L"€…“x”"},
      {"hex digits of either case", L"{\\rtf1\\ansi \\'E9\\'e9}", L"éé"},
      {"1250", L"{\\rtf1\\ansi\\ansicpg1250 \\'9a\\'e8}", L"šč"},
      {"1253", L"{\\rtf1\\ansi\\ansicpg1253 \\'e1\\'e2}", L"αβ"},
      {"mac", L"{\\rtf1\\mac \\'8e}", L"é"},
      {"dos 437", L"{\\rtf1\\pc \\'82\\'e1}", L"éß"},
      {"utf-8 code page", L"{\\rtf1\\ansi\\ansicpg65001 \\'c3\\'a9}", L"é"},
      {"unknown code page read as 1252", L"{\\rtf1\\ansi\\ansicpg99999 \\'e9}", L"é"},
      {"two-byte character split by text", L"{\\rtf1\\ansi\\ansicpg932 \\'83A}", L"ア"},
      {"lead byte without trail byte", L"{\\rtf1\\ansi\\ansicpg932 \\'82}", L"\uFFFD"},
      {"font charset over document code page",
       L"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f3\\fcharset204 X;}}\\'c0{\\f3\\'c0}\\'c0}", L"ÀАÀ"},
      {"plain returns to the default font",
       L"{\\rtf1\\ansi\\deff3{\\fonttbl{\\f0\\fcharset0 A;}{\\f3\\fcharset204 X;}}\\f0\\'c0\\plain\\'c0}",
       L"ÀА"},
      {"one hex digit is no escape", L"{\\rtf1 a\\'e}", L"a"},
      {"escapes in the font table are names", L"{\\rtf1{\\fonttbl{\\f0 \\'e9;}}x}", L"x"},
  });
}

TEST(RtfToTextTest, UnicodeEscapes) {
  CheckCases({
      {"one fallback character by default", L"{\\rtf1 \\u233e}", L"é"},
      {"no fallback", L"{\\rtf1\\uc0\\u233 x}", L"éx"},
      {"fallback of two escapes", L"{\\rtf1\\uc2\\u233\\'65\\'66g}", L"ég"},
      {"fallback ends with the group", L"{\\rtf1{\\uc3\\u233 a}b}", L"éb"},
      {"uc belongs to its group", L"{\\rtf1{\\uc0 \\u233}\\u233 ab}", L"ééb"},
      {"a control word is one fallback unit", L"{\\rtf1\\u233\\emdash x}", L"éx"},
      {"negative numbers are the upper half", L"{\\rtf1 \\u-4064?}", L"\uF020"},
      {"surrogate pair", L"{\\rtf1 \\u-10179?\\u-8704?}", L"😀"},
      {"lone high surrogate", L"{\\rtf1 \\u-10179?x}", L"\uFFFDx"},
      {"lone low surrogate", L"{\\rtf1 \\u-8704?x}", L"\uFFFDx"},
      {"zero shows nothing", L"{\\rtf1 \\u0?x}", L"x"},
      {"in a skipped group", L"{\\rtf1{\\*\\x \\u233?}y}", L"y"},
  });
}

TEST(RtfToTextTest, SkippedAndKeptGroups) {
  // \bin4 skips the next four characters even when they are braces, so {{{{ is data and the brace
  // after it closes the picture. A count past the end of input ends the text.
  CheckCases({
      {"starred destination", L"{\\rtf1{\\*\\foo bar}baz}", L"baz"},
      {"nested inside a skipped group", L"{\\rtf1 a{\\*\\x{b{c}}d}e}", L"ae"},
      {"tables", L"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red1;}{\\stylesheet{Normal;}}x}", L"x"},
      {"document information", L"{\\rtf1{\\info{\\title T}{\\author A}}x}", L"x"},
      {"picture", L"{\\rtf1{\\pict\\pngblip 89504e47}x}", L"x"},
      {"field keeps its result", L"{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt link}}}", L"link"},
      {"field instruction without star", L"{\\rtf1{\\field{\\fldinst PAGE}{\\fldrslt 3}}}", L"3"},
      {"binary data may hold braces", L"{\\rtf1{\\pict\\bin4 {{{{}x}", L"x"},
      {"binary data outside a picture", L"{\\rtf1 a\\bin2 \\}b}", L"ab"},
      {"binary count beyond the end", L"{\\rtf1 a\\bin99999999999 bc}", L"a"},
      {"text after the document", L"{\\rtf1 a} trailing", L"a"},
      {"unclosed groups", L"{\\rtf1 a{b", L"ab"},
      {"unknown control words show nothing", L"{\\rtf1 a\\foo\\bar-12 b}", L"ab"},
  });
}

TEST(RtfToTextTest, EscapedSymbols) {
  // After \b the first space only ends the word, so the second one is text.
  CheckCases({
      {"backslash and braces", L"{\\rtf1 \\\\\\{\\}}", L"\\{}"},
      {"non-breaking space", L"{\\rtf1 a\\~b}", L"a\u00A0b"},
      {"optional hyphen shows nothing", L"{\\rtf1 a\\-b}", L"ab"},
      {"non-breaking hyphen", L"{\\rtf1 a\\_b}", L"a\u2011b"},
      {"index symbols show nothing", L"{\\rtf1 a\\|\\:b}", L"ab"},
      {"quotes and dashes", L"{\\rtf1\\lquote\\rquote\\ldblquote\\rdblquote\\emdash\\endash\\bullet}",
       L"‘’“”—–•"},
      {"only one space ends a word", L"{\\rtf1\\b  x}", L" x"},
  });
}

TEST(RtfToTextTest, LineEnds) {
  // A final \par is dropped but a final \line stays, and only one \par is dropped. A backslash
  // before a line feed is a paragraph break, while a bare line feed is not text. \cell gives a tab
  // and \row gives CR LF.
  CheckCases({
      {"paragraph", L"{\\rtf1 a\\par b}", L"a\r\nb"},
      {"line", L"{\\rtf1 a\\line b}", L"a\r\nb"},
      {"final paragraph mark", L"{\\rtf1 a\\par}", L"a"},
      {"only the last one", L"{\\rtf1 a\\par\\par}", L"a\r\n"},
      {"final line break stays", L"{\\rtf1 a\\line}", L"a\r\n"},
      {"line ends of the text are not text", L"{\\rtf1 a\nb\r\nc}", L"abc"},
      {"escaped line feed", L"{\\rtf1 a\\\nb}", L"a\r\nb"},
      {"escaped carriage return and line feed", L"{\\rtf1 a\\\r\nb}", L"a\r\nb"},
      {"tab word", L"{\\rtf1 a\\tab b}", L"a\tb"},
      {"tab character", L"{\\rtf1 a\tb}", L"a\tb"},
      {"table cells and rows", L"{\\rtf1 a\\cell b\\cell\\row c}", L"a\tb\t\r\nc"},
  });
}

TEST(RtfToTextTest, InputThatIsNotPlainRtf) {
  // The header check ignores case, and every text stops at a zero character, even one after a
  // backslash or inside \bin data. The explicit lengths keep the zero inside the std::wstring.
  CheckCases({
      {"empty", L"", L""},
      {"only carriage returns", L"\r\r", L""},
      {"plain text", L"plain\ntext", L"plain\r\ntext"},
      {"plain text with carriage returns", L"plain\r\ntext", L"plain\r\ntext"},
      {"header in upper case", L"{\\RTF1 x}", L"x"},
      {"document without text", L"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}}", L""},
      {"zero character ends the text", std::wstring(L"{\\rtf1 ab\0cd}", 12), L"ab"},
      {"zero character after a backslash", std::wstring(L"{\\rtf1 ab\\\0cd}", 14), L"ab"},
      {"zero character in binary data", std::wstring(L"{\\rtf1 ab\\bin1 \0cde}", 20), L"ab"},
      {"zero character in plain text", std::wstring(L"ab\0cd", 5), L"ab"},
  });
}

// Names and summaries typed in any script must keep their text, whatever the
// current locale can encode.
TEST(RtfToTextTest, WideCharactersOutsideLatin1) {
  const std::wstring rtf = L"{\\rtf1\\ansi\\ansicpg1252 Задача: 日本 😀 \\'e9\\par}";
  const std::wstring expected = L"Задача: 日本 😀 é";
  // Wide output is not encoded for the locale, so the C locale keeps the same text.
  for (const char* localeName : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(localeName);
    LocaleScope locale(localeName);
    EXPECT_EQ(RtfToText(rtf), expected);
  }
}

TEST(RtfToTextTest, GeneralForm) {
  LocaleScope locale("C.UTF-8");
  const std::wstring wide = L"{\\rtf1 wide \\u233?}";
  // Both \'e4 and the raw byte 0xe4 are read through code page 1251 and give the same letter.
  const std::string narrow = "{\\rtf1\\ansi\\ansicpg1251 narrow \\'e4 \xe4}";
  const std::wstring emptyWide;
  const std::string emptyNarrow;

  EXPECT_EQ(RtfToText(&wide, nullptr), RtfPlainText(L"wide é", ""));
  EXPECT_EQ(RtfToText(nullptr, &narrow), RtfPlainText(L"", "narrow д д"));
  EXPECT_EQ(RtfToText(&wide, &narrow), RtfPlainText(L"", "narrow д д"));
  EXPECT_EQ(RtfToText(&emptyWide, &narrow), RtfPlainText());
  EXPECT_EQ(RtfToText(&wide, &emptyNarrow), RtfPlainText());
  EXPECT_EQ(RtfToText(nullptr, &emptyNarrow), RtfPlainText());
  EXPECT_EQ(RtfToText(&emptyWide, nullptr), RtfPlainText());
  EXPECT_EQ(RtfToText(nullptr, nullptr), RtfPlainText());

  // A wide input's characters above 0x7F are themselves, not code page bytes.
  const std::wstring wideHigh = L"{\\rtf1\\ansi\\ansicpg1251 \u00e4}";
  // Code page 1251 would read 0xE4 as д; the wide character stays ä.
  EXPECT_EQ(RtfToText(wideHigh), L"ä");
}

TEST(RtfToTextTest, NarrowFormEncodesForTheLocale) {
  const std::string rtf = "{\\rtf1 a\\u233?b\\u1044?}";
  {
    LocaleScope locale("C.UTF-8");
    // The literal is split so that \xa9 and the b after it are not read as one hex escape.
    EXPECT_EQ(RtfToText(nullptr, &rtf).second, "a\xc3\xa9" "b\xd0\x94");
  }
  {
    LocaleScope locale("C");
    // The C locale cannot encode é or Д, so each becomes '?'.
    EXPECT_EQ(RtfToText(nullptr, &rtf).second, "a?b?");
  }
}

TEST(RtfToTextTest, NestingIsBounded) {
  const auto nested = [](int depth) {
    // One outer group plus depth - 1 inner ones, so nested(256) nests 256 deep and is read, while
    // nested(257) is refused with an empty result.
    return L"{\\rtf1 " + std::wstring(depth - 1, L'{') + L"x" + std::wstring(depth, L'}');
  };
  EXPECT_EQ(RtfToText(nested(kMaxGroupDepth)), L"x");
  EXPECT_EQ(RtfToText(nested(kMaxGroupDepth + 1)), L"");
  EXPECT_EQ(RtfToText(L"{\\rtf1 x" + std::wstring(1 << 20, L'{')), L"");
  // Closed groups free their level again.
  std::wstring flat = L"{\\rtf1 ";
  for (int i = 0; i < 10 * kMaxGroupDepth; ++i) flat += L"{y}";
  EXPECT_EQ(RtfToText(flat + L"}"), std::wstring(10 * kMaxGroupDepth, L'y'));
}

TEST(RtfToTextTest, TextIsBoundedByTheControlLimit) {
  const std::wstring filler(kMaxPlainTextLength - 1, L'a');
  // The filler is 32766 characters, so only b fits after it. A \line counts one though it gives CR
  // LF, a surrogate pair needs two and is dropped whole, and a plain-text line feed also counts
  // one.
  CheckCases({
      {"long text", L"{\\rtf1 " + filler + L"bcd}", filler + L"b"},
      {"a break counts one", L"{\\rtf1 " + filler + L"\\line b}", filler + L"\r\n"},
      {"a pair of surrogates counts two", L"{\\rtf1 " + filler + L"\\u-10179?\\u-8704?}", filler},
      {"plain text", filler + L"\nb", filler + L"\r\n"},
  });
}

// Each input would take far longer than the test's time limit if any step were
// quadratic in its length.
TEST(RtfToTextTest, HostileInputsAreReadInOnePass) {
  constexpr std::size_t kSize = 4 << 20;
  // A fallback count of two billion is cut short by the group's end, and the y after the document
  // is not read. \'8 with one hex digit is never an escape, so that input gives nothing.
  CheckCases({
      {"huge fallback count", L"{\\rtf1\\uc2000000000\\u65 " + std::wstring(kSize, L'x') + L"}y", L"A"},
      {"endless control word", L"{\\rtf1 \\" + std::wstring(kSize, L'a') + L" b}", L"b"},
      {"endless parameter", L"{\\rtf1 \\uc" + std::wstring(kSize, L'9') + L" \\u65 bc}", L"A"},
      {"endless broken escapes", L"{\\rtf1\\ansicpg932 " + Repeat(L"\\'8", kSize / 3) + L"}", L""},
  });
  std::wstring manyGroups = L"{\\rtf1 ";
  std::wstring manyEscapes = L"{\\rtf1\\ansi ";
  // 262,144 rounds: each escape round adds é twice, 524,288 characters in all, which the limit
  // cuts to 32767.
  for (int i = 0; i < (1 << 18); ++i) {
    manyGroups += L"{\\*\\x{}}";
    manyEscapes += L"\\'e9\\u233?";
  }
  EXPECT_EQ(RtfToText(manyGroups + L"z}"), L"z");
  EXPECT_EQ(RtfToText(manyEscapes + L"}").size(), kMaxPlainTextLength);
}

TEST(RtfToTextTest, ConcurrentCallsShareNothing) {
  std::vector<std::wstring> inputs;
  std::vector<std::wstring> expected;
  for (const char* name : kReferenceFiles) {
    inputs.push_back(WidenAscii(ReadFileBytes(ReferencePath(name, ".rtf"))));
    expected.push_back(Utf8ToWide(ReadFileBytes(ReferencePath(name, ".txt"))));
  }
  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Threads start at different files so that different code pages overlap.
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          // With 11 files, thread 3 reads files 3 to 10 and then 0 to 2.
          const std::size_t k = (i + static_cast<std::size_t>(t)) % inputs.size();
          if (RtfToText(inputs[k]) != expected[k]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace CorvantiPellora::RichTextLib
