/*
 * Checks the MIME text helpers: Base64 on known vectors, quoting or encoded-word encoding of
 * display phrases and unstructured header text, blanking of control characters, address safety,
 * date formatting under several time zones, and CRLF-wrapped Base64 bodies. The tests are
 * independent of each other. The date test changes the process TZ and restores it before it
 * returns.
 */
#include "postvane/internal/mime_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "common/base64.h"

namespace CorvantiPellora::Postvane::Internal {
namespace {

TEST(MimeTextTest, Base64OfTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(CPCommon::EncodeBase64(plain), encoded);
  }
  // The explicit length of 3 keeps the trailing NUL byte, which the C-string constructor would
  // drop, so the encoder sees a full three-byte group that needs no padding.
  EXPECT_EQ(CPCommon::EncodeBase64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(MimeTextTest, PhrasesAreQuotedOrEncodedInShortWords) {
  EXPECT_EQ(EncodePhrase(L"Anne Smith"), "\"Anne Smith\"");
  EXPECT_EQ(EncodePhrase(L"Carl \"Boss\" C:\\"), "\"Carl \\\"Boss\\\" C:\\\\\"");
  // A single non-ASCII character is enough to switch from a quoted string to a UTF-8 encoded word.
  EXPECT_EQ(EncodePhrase(L"Zoë"), "=?UTF-8?B?Wm/Dqw==?=");
  EXPECT_EQ(FormatMailbox(L"", L"bob@example.com"), "<bob@example.com>");
  EXPECT_EQ(FormatMailbox(L"Bob", L"bob@example.com"), "\"Bob\" <bob@example.com>");

  // Long text of two- and four-byte characters: every word within 75 characters.
  const std::string words = EncodeUnstructured(std::wstring(50, L'ß') + std::wstring(20, L'\U0001F514'));
  const std::regex word("=\\?UTF-8\\?B\\?[A-Za-z0-9+/=]+\\?=");
  std::size_t count = 0;
  for (auto it = std::sregex_iterator(words.begin(), words.end(), word); it != std::sregex_iterator(); ++it) {
    EXPECT_LE(it->length(), 75);
    ++count;
  }
  EXPECT_GT(count, 3u);
  // Only encoded-word characters, CRLF and spaces may remain. Any other character means raw text
  // leaked outside the encoded words.
  EXPECT_EQ(words.find_first_not_of("=?UTF-8BABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\r\n "),
            std::string::npos);
}

TEST(MimeTextTest, UnstructuredTextStaysPlainOnlyWhenItCanBeReadBackAsWritten) {
  EXPECT_EQ(EncodeUnstructured(L"Alarm: meeting at 10"), "Alarm: meeting at 10");
  // Plain text that would itself parse as an encoded word is encoded as a whole, so a reader
  // cannot decode the fake word inside it.
  EXPECT_EQ(EncodeUnstructured(L"looks =?like?= a word"), "=?UTF-8?B?bG9va3MgPT9saWtlPz0gYSB3b3Jk?=");
  // CR and LF each become one blank, so the injected text stays on the same header line and cannot
  // start a header of its own.
  EXPECT_EQ(EncodeUnstructured(L"a\r\nBcc: x"), "a  Bcc: x");
  // A 901-character run must come out as encoded words from its very first byte, not as plain
  // text.
  EXPECT_EQ(EncodeUnstructured(std::wstring(901, L'a')).rfind("=?UTF-8?B?", 0), 0u);
}

TEST(MimeTextTest, ControlCharactersBecomeBlanksAndMakeAddressesUnsafe) {
  // Each of the C0 control, tab, DEL and C1 character 0x9F turns into one blank. The no-break
  // space 0xA0 and the four-byte character are kept.
  EXPECT_EQ(WithoutControls(L"a\x01\tb\x7F\x9F\xA0z\U0001F514"), L"a  b  \xA0z\U0001F514");
  EXPECT_TRUE(IsSafeAddress(L"bob@example.com"));
  EXPECT_TRUE(IsSafeAddress(L"\"odd one\"@example.com"));
  for (const wchar_t* address : {L"", L"a@b\r\n", L"a@b\x85", L"<a@b>", L"a@b> SIZE=1"}) {
    // Only the length is traced, so the control characters of the address are not written into the
    // test log.
    SCOPED_TRACE(testing::Message() << std::wstring(address).size());
    EXPECT_FALSE(IsSafeAddress(address));
  }
}

TEST(MimeTextTest, DateIsEnglishLocalTimeWithItsOffset) {
  // The value is copied at once, because the pointer from getenv may no longer be valid after the
  // setenv calls below.
  const char* saved = std::getenv("TZ");
  const std::string old = saved != nullptr ? saved : "";
  const struct {
    const char* zone;
    const char* date;
  } cases[] = {
      {"UTC", "Mon, 15 Dec 2025 12:00:00 +0000"},
      {"Asia/Kolkata", "Mon, 15 Dec 2025 17:30:00 +0530"},
      {"America/St_Johns", "Mon, 15 Dec 2025 08:30:00 -0330"},
      {"Pacific/Kiritimati", "Tue, 16 Dec 2025 02:00:00 +1400"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.zone);
    setenv("TZ", test.zone, 1);
    // tzset makes the C library reread TZ before the next local-time conversion.
    tzset();
    // One instant must show each zone's own clock and offset, including a half-hour offset, a
    // negative one and one that moves the date to the next day.
    EXPECT_EQ(FormatDate(1765800000), test.date);
  }
  // Restores TZ exactly as it was: the old value if there was one, otherwise no variable at all.
  if (saved != nullptr) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(MimeTextTest, BodyLinesEndInCrlfAndStayShort) {
  const std::string body = EncodeBody(L"a\nb\r\nc\rd");
  // LF, CRLF and a lone CR all become CRLF before the text is Base64 encoded, and the encoded body
  // ends with CRLF.
  EXPECT_EQ(body, CPCommon::EncodeBase64("a\r\nb\r\nc\r\nd") + "\r\n");
  const std::string longBody = EncodeBody(std::wstring(200, L'x'));
  std::size_t start = 0;
  // Walks each CRLF-terminated line, none longer than 76 characters. Ending with start equal to
  // the size proves that the body ends in CRLF, with no unterminated tail.
  for (std::size_t end; (end = longBody.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 76u);
  }
  EXPECT_EQ(start, longBody.size());
}

}  // namespace
}  // namespace CorvantiPellora::Postvane::Internal
