#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace CorvantiPellora::Platform::Testing {

// The add-in's 524-byte document event written from its layout, not by the codec
// under test: the event, then the path's UTF-16 code units, both little-endian,
// zero-filled to 260 units.
inline std::vector<std::uint8_t> DocumentEventBytes(std::int32_t event, std::u16string_view path) {
  std::vector<std::uint8_t> bytes;
  const auto number = static_cast<std::uint32_t>(event);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(number >> shift));
  for (const char16_t unit : path) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.resize(524, 0);
  return bytes;
}

}  // namespace CorvantiPellora::Platform::Testing
