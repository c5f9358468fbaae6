#pragma once

#include <cstdint>
#include <string_view>

namespace CorvantiPellora::LanguageLib::internal {

// Reads the "id" attribute of a languages.xml entry the way the C library reads a
// decimal integer: leading white space, an optional sign, then the digits up to the
// first other character; no digits give 0. A value outside 32 bits is clamped to
// the nearest limit, so a huge id stays a usable non-zero id instead of wrapping.
std::int32_t ReadEntryId(std::wstring_view text);

}  // namespace CorvantiPellora::LanguageLib::internal
