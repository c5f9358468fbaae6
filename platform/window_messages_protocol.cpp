/*
 * Builds, writes and reads the fixed document-event record: 4 event bytes plus 260 two-byte units
 * make kSize, 524. Make checks the path and copies it into the zero-filled array. ToBytes writes
 * everything low byte first, FromBytes reverses it, and PathText stops at the first zero.
 */
#include "platform/window_messages_protocol.h"

#include <algorithm>

namespace CorvantiPellora::Platform {

std::optional<DocumentEventData> DocumentEventData::Make(std::int32_t event, std::u16string_view path) {
  // 259 units is the most accepted, leaving path[259] as the terminating zero.
  if (path.size() >= kPathUnits || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  DocumentEventData data;
  data.event = event;
  // Units past the path keep the zeros of the value-initialised array.
  std::copy(path.begin(), path.end(), data.path.begin());
  return data;
}

DocumentEventData DocumentEventData::FromBytes(const void* bytes) {
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  DocumentEventData data;
  // Bytes combine as unsigned, then the cast lets byte 3's top bit carry the sign.
  data.event = static_cast<std::int32_t>(static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
                                         static_cast<std::uint32_t>(in[2]) << 16 |
                                         static_cast<std::uint32_t>(in[3]) << 24);
  for (std::size_t i = 0; i < kPathUnits; ++i) {
    // Unit i sits at offsets 4 + 2i and 5 + 2i; the last reads bytes 522 and 523, so callers must
    // supply all 524.
    data.path[i] = static_cast<char16_t>(in[4 + 2 * i] | in[5 + 2 * i] << 8);
  }
  return data;
}

std::vector<std::uint8_t> DocumentEventData::ToBytes() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kSize);
  const auto number = static_cast<std::uint32_t>(event);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(number >> shift));
  for (const char16_t unit : path) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::u16string DocumentEventData::PathText() const {
  const auto end = std::find(path.begin(), path.end(), u'\0');
  return std::u16string(path.begin(), end);
}

}  // namespace CorvantiPellora::Platform
