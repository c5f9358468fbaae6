#include "tools/sample_documents/notes_encoder.h"

#include <cstdint>
#include <stdexcept>

#include <zlib.h>

namespace CorvantiPellora::SampleDocuments {

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 | static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncodeCompressedNotes(std::string_view notes) {
  uLongf packedSize = compressBound(static_cast<uLong>(notes.size()));
  std::string stored(4 + packedSize, '\0');
  const auto length = static_cast<std::uint32_t>(notes.size());
  for (int i = 0; i < 4; ++i) stored[i] = static_cast<char>(length >> (8 * i) & 0xFF);
  if (compress2(reinterpret_cast<Bytef*>(stored.data() + 4), &packedSize,
                reinterpret_cast<const Bytef*>(notes.data()), static_cast<uLong>(notes.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("notes cannot be compressed");
  }
  stored.resize(4 + packedSize);
  return EncodeBase64(stored);
}

}  // namespace CorvantiPellora::SampleDocuments
