#include "richtext/notes_codec.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace CorvantiPellora::RichTextLib {
namespace {

// Deflate's densest code spends two bits on a 258-byte match, so a stream of n bytes
// never inflates to more than 1032 * n bytes.
constexpr std::uint64_t kMaxInflateRatio = 1032;

int Base64Value(unsigned char character) {
  if (character >= 'A' && character <= 'Z') return character - 'A';
  if (character >= 'a' && character <= 'z') return character - 'a' + 26;
  if (character >= '0' && character <= '9') return character - '0' + 52;
  if (character == '+') return 62;
  if (character == '/') return 63;
  return -1;
}

// Lenient Base64: characters outside the alphabet are skipped, a zero character
// ends the text, a final group of two or three characters gives one or two bytes.
// Returns the number of bytes decoded into out, which is as long as the text.
std::size_t DecodeBase64(const std::string& text, std::vector<unsigned char>& out) {
  std::size_t written = 0;
  std::uint32_t group = 0;
  int inGroup = 0;
  for (char raw : text) {
    const auto character = static_cast<unsigned char>(raw);
    if (character == 0) break;
    const int value = Base64Value(character);
    if (value < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++inGroup == 4) {
      out[written++] = static_cast<unsigned char>(group >> 16);
      out[written++] = static_cast<unsigned char>(group >> 8);
      out[written++] = static_cast<unsigned char>(group);
      group = 0;
      inGroup = 0;
    }
  }
  if (inGroup == 2) {
    out[written++] = static_cast<unsigned char>(group >> 4);
  } else if (inGroup == 3) {
    out[written++] = static_cast<unsigned char>(group >> 10);
    out[written++] = static_cast<unsigned char>(group >> 2);
  }
  return written;
}

}  // namespace

int NotesCodec(const std::string& stored, std::string& output) {
  if (stored.empty()) return -1;

  // Every four characters give at most three bytes, so a buffer as long as the text
  // always holds the result; the bytes after it stay zero.
  std::vector<unsigned char> decoded(stored.size(), 0);
  const std::size_t decodedLength = DecodeBase64(stored, decoded);
  if (decoded.size() < 4) return -1;

  const std::uint32_t length = static_cast<std::uint32_t>(decoded[0]) |
                               static_cast<std::uint32_t>(decoded[1]) << 8 |
                               static_cast<std::uint32_t>(decoded[2]) << 16 |
                               static_cast<std::uint32_t>(decoded[3]) << 24;
  // A length that no stream of this size can reach is not genuine; refusing it
  // keeps a hostile length from allocating gigabytes.
  const std::uint64_t streamLength = decodedLength > 4 ? decodedLength - 4 : 0;
  if (length > streamLength * kMaxInflateRatio) return -1;
  // The result must also be reportable as a non-negative int.
  if (length > static_cast<std::uint32_t>(INT32_MAX)) return -1;

  // One spare byte: zlib takes a zero-length destination as a one-byte one, which
  // would let a one-byte stream pass for N = 0.
  std::string inflated(static_cast<std::size_t>(length) + 1, '\0');
  uLongf inflatedLength = static_cast<uLongf>(length) + 1;
  const int result = uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedLength,
                                decoded.data() + 4, static_cast<uLong>(decoded.size() - 4));
  if (result != Z_OK || inflatedLength > length) return -1;
  inflated.resize(length);

  // The bytes past what the stream gave stay zero: the output is N bytes long.
  // Only now is output written, so it may be the string that held the input.
  output = std::move(inflated);
  return static_cast<int>(length);
}

}  // namespace CorvantiPellora::RichTextLib
