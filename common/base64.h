#pragma once

#include <string>
#include <string_view>

namespace CorvantiPellora::CPCommon {

// Base64 of bytes in the standard alphabet, "=" padded, without line breaks.
std::string EncodeBase64(std::string_view bytes);

}  // namespace CorvantiPellora::CPCommon
