/*
 * Tests the text form of Guid and its ordering. GuidToString and WriteGuid must give the braced
 * registry form, with fields in layout order and upper-case hex digits, and WriteGuid must return
 * its stream so more text can follow. GuidFromString must accept either case, reject any other
 * shape by returning an empty optional, and round-trip with GuidToString.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/guid.h"

namespace CorvantiPellora::CPCommon {
namespace {

// Each test checks against this value's spelled-out text rather than rebuilding that text in code.
const Guid kSample{0x3B049D52, 0xD230, 0x412D, {0xBC, 0x88, 0x80, 0x31, 0xF1, 0xA0, 0xB3, 0x3C}};

TEST(GuidTest, NilGuidIsThirtyEightCharacters) {
  EXPECT_EQ(GuidToString(Guid{}), L"{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTest, FieldsAreWrittenInLayoutOrderUpperCase) {
  EXPECT_EQ(GuidToString(kSample), L"{3B049D52-D230-412D-BC88-8031F1A0B33C}");
  std::wostringstream stream;
  // WriteGuid returns the stream it was given, so the suffix chains straight after the closing
  // brace with no separator.
  WriteGuid(stream, kSample) << L".xml";
  EXPECT_EQ(stream.str(), L"{3B049D52-D230-412D-BC88-8031F1A0B33C}.xml");
}

TEST(GuidTest, ParsesEitherCaseAndRoundTrips) {
  EXPECT_EQ(GuidFromString(L"{3b049d52-d230-412d-bc88-8031f1a0b33c}"), kSample);
  EXPECT_EQ(GuidFromString(GuidToString(kSample)), kSample);
}

TEST(GuidTest, RejectsEverythingButTheRegistryForm) {
  // Each entry breaks the accepted form in one way: empty, braces missing or unclosed, a space
  // outside the braces, a non-hex digit, a hyphen moved along, or a sign.
  const wchar_t* bad[] = {
      L"",
      L"3B049D52-D230-412D-BC88-8031F1A0B33C",
      L"{3B049D52-D230-412D-BC88-8031F1A0B33C",
      L"{3B049D52-D230-412D-BC88-8031F1A0B33C} ",
      L" {3B049D52-D230-412D-BC88-8031F1A0B33C}",
      L"{3B049D52-D230-412D-BC88-8031F1A0B33G}",
      L"{3B049D52D230-412D-BC88-8031F1A0B33C0}",
      L"{3B049D52-D230-412D-BC888031F1A0B33C0}",
      L"{+B049D52-D230-412D-BC88-8031F1A0B33C}",
  };
  for (const wchar_t* text : bad) {
    SCOPED_TRACE(testing::Message() << "text " << std::wstring(text).size());
    EXPECT_FALSE(GuidFromString(text).has_value());
  }
}

TEST(GuidTest, OrdersByFieldsLikeTheLayout) {
  Guid lower = kSample;
  Guid higher = kSample;
  // Only the final byte differs, so the comparison must reach the last byte of Data4 and not stop
  // at the leading fields.
  higher.Data4[7] = 0x3D;
  EXPECT_LT(lower, higher);
  EXPECT_NE(lower, higher);
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
