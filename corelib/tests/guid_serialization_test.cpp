/*
 * Checks that a Guid reads from and writes to an XML boost-serialization document entry as braced,
 * hyphenated hex text. GuidDocument wraps a guid text in a whole archive, which ReadDocumentEntry
 * parses under the element "id". Text that is rejected comes back through ReadErrorUtf8 as an
 * error string. Writing is checked against the text that WriteDocumentEntry produces.
 */
#include "corelib/guid_serialization.h"

#include <gtest/gtest.h>

#include "corelib/record_types.h"
#include "corelib/tests/test_support.h"

namespace CorvantiPellora::CPCoreLib {
namespace {

using testing::ReadErrorUtf8;

// Builds a complete archive holding one "id" entry with class_id 0 and version 0; the text is
// inserted verbatim, so a leading space or a missing brace reaches the parser unchanged.
std::string GuidDocument(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
         "<!DOCTYPE boost_serialization>\n"
         "<boost_serialization signature=\"serialization::archive\" version=\"5\">\n"
         "<id class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
         "\t<guid>" +
         text +
         "</guid>\n"
         "</id>\n"
         "</boost_serialization>\n";
}

TEST(GuidSerializationTest, ReadsRegistryTextInEitherCase) {
  const CPCommon::Guid expected{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
  // Upper-case, lower-case and mixed hex digits must all decode to the same value.
  for (const char* text : {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
                           "{6f9619FF-8B86-d011-B42d-00C04Fc964fF}"}) {
    SCOPED_TRACE(text);
    CPCommon::Guid guid;
    ReadDocumentEntry(testing::EntryFromUtf8(GuidDocument(text)), "id", guid);
    EXPECT_EQ(guid, expected);
  }
}

TEST(GuidSerializationTest, TextThatIsNotARegistryGuidFails) {
  // Each text breaks one rule: empty, no braces, a last group of 11 or 13 digits, the non-hex G, a
  // space for a hyphen, a leading space, parentheses, and a hyphen moved so the fourth group has 6
  // digits and the fifth 10.
  for (const char* text : {"", "6F9619FF-8B86-D011-B42D-00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964F}",
                           "{6F9619FF-8B86-D011-B42D-00C04FC964FFF}", "{6F9619FF-8B86-D011-B42D-00C04FC964FG}",
                           "{6F9619FF 8B86-D011-B42D-00C04FC964FF}", " {6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                           "(6F9619FF-8B86-D011-B42D-00C04FC964FF)", "{6F9619FF-8B86-D011-B42D00-C04FC964FF}"}) {
    SCOPED_TRACE(text);
    // Every malformed text must yield the same message, spelling included.
    EXPECT_EQ(ReadErrorUtf8<CPCommon::Guid>(GuidDocument(text), "id"), "can't deserealize guid");
  }
}

TEST(GuidSerializationTest, WritesUpperCaseRegistryText) {
  // Each field has distinct digits, so the expected text shows the order: Data1 as 8 digits, the
  // two 4-digit fields, the first two array bytes, then the remaining six, with A–F in upper case.
  const CPCommon::Guid guid{0xABCDEF01, 0x2345, 0x6789, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
  const std::wstring text = DocumentEntryText(WriteDocumentEntry(guid, "id"));
  EXPECT_NE(text.find(L"<id class_id=\"0\" tracking_level=\"0\" version=\"0\">\n\t<guid>"
                      L"{ABCDEF01-2345-6789-ABCD-EF0123456789}</guid>\n</id>"),
            std::wstring::npos)
      << CPCommon::WideToUtf8(text);
}

}  // namespace
}  // namespace CorvantiPellora::CPCoreLib
