/*
 * Checks ReadEntryId against a table of inputs, from C-style parsing of signs, blanks and trailing
 * text to clamping at both 32-bit limits.
 */
#include "language/internal/entry_id.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/text_conversion.h"

namespace CorvantiPellora::LanguageLib::internal {
namespace {

TEST(ReadEntryId, ReadsLikeTheCLibraryAndClampsToThirtyTwoBits) {
  const struct {
    std::wstring text;
    std::int32_t id;
  } cases[] = {
      {L"1", 1},
      {L" 12abc", 12},
      {L"\t\n\v\f\r 7", 7},
      {L"-3", -3},
      {L"+4", 4},
      {L"0", 0},
      {L"", 0},
      {L"abc", 0},
      {L"-", 0},
      {L"- 3", 0},
      {L"0x10", 0},
      {L"00042", 42},
      {L"\u3000" L"5", 0},  // only the "C" white space is skipped
      {L"2147483647", 2147483647},
      {L"2147483648", 2147483647},
      {L"4294967296", 2147483647},  // wrapped it would read as 0 and drop the entry
      {L"99999999999999999999999999", 2147483647},
      {L"-2147483648", -2147483647 - 1},
      {L"-2147483649", -2147483647 - 1},
      {L"-99999999999999999999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the input, converted to UTF-8, to any failure message, so a failing row
    // names itself.
    SCOPED_TRACE(CPCommon::WideToUtf8(c.text));
    // A row such as "2147483648" tests the clamp: the 64-bit count reaches 2147483648, above the
    // maximum, so the largest int32 comes back.
    EXPECT_EQ(ReadEntryId(c.text), c.id);
  }
}

}  // namespace
}  // namespace CorvantiPellora::LanguageLib::internal
