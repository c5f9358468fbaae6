#include "richtext/notes_codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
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

// Inflates the zlib stream at the start of input, up to its end mark, into out, or
// into a scratch buffer when out is null. False for a damaged or truncated stream
// and for one that gives more than most bytes (out then has room for most + 1).
// consumed is the length of the stream itself, produced what it inflated to.
bool Inflate(const unsigned char* input, std::size_t inputLength, unsigned char* out, std::uint64_t most,
             std::uint64_t& consumed, std::uint64_t& produced) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  unsigned char scratch[16384];
  std::size_t inputLeft = inputLength;
  int result = Z_OK;
  while (result == Z_OK) {
    if (stream.avail_in == 0) {
      if (inputLeft == 0) break;
      stream.next_in = const_cast<unsigned char*>(input + (inputLength - inputLeft));
      stream.avail_in = static_cast<uInt>(std::min<std::size_t>(inputLeft, UINT_MAX));
      inputLeft -= stream.avail_in;
    }
    if (stream.total_out > most) break;
    // Room for one byte more than allowed shows a stream that is too long.
    const std::uint64_t room = most + 1 - stream.total_out;
    if (out == nullptr) {
      stream.next_out = scratch;
      stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(room, sizeof scratch));
    } else {
      stream.next_out = out + stream.total_out;
      stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(room, UINT_MAX));
    }
    result = inflate(&stream, Z_NO_FLUSH);
    // Short of room, or of input with more to come: go on. Short of input with none
    // left, the stream is truncated.
    if (result == Z_BUF_ERROR && (stream.avail_in != 0 || inputLeft != 0)) result = Z_OK;
  }
  consumed = stream.total_in;
  produced = stream.total_out;
  inflateEnd(&stream);
  return result == Z_STREAM_END && produced <= most;
}

}  // namespace

int NotesCodec(const std::string& stored, std::string& output,
               const std::function<void(std::uint32_t length)>& charge) {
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
  // here spares inflating a stream that cannot match it.
  const std::uint64_t streamLength = decodedLength > 4 ? decodedLength - 4 : 0;
  if (length > streamLength * kMaxInflateRatio) return -1;
  // The result must also be reportable as a non-negative int.
  if (length > static_cast<std::uint32_t>(INT32_MAX)) return -1;

  // A first pass finds where the stream truly ends (zlib ignores what follows it)
  // without keeping its bytes; only a length that this stream can reach is given
  // room. The rest of the buffer, trailing zero bytes included, is offered to zlib.
  const unsigned char* const streamStart = decoded.data() + 4;
  const std::size_t offered = decoded.size() - 4;
  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
  if (!Inflate(streamStart, offered, nullptr, length, consumed, produced)) return -1;
  if (length > consumed * kMaxInflateRatio) return -1;

  if (charge) charge(length);
  std::string inflated(static_cast<std::size_t>(length) + 1, '\0');
  if (!Inflate(streamStart, offered, reinterpret_cast<unsigned char*>(inflated.data()), length, consumed,
               produced)) {
    return -1;
  }
  inflated.resize(length);

  // The bytes past what the stream gave stay zero: the output is N bytes long.
  // Only now is output written, so it may be the string that held the input.
  output = std::move(inflated);
  return static_cast<int>(length);
}

}  // namespace CorvantiPellora::RichTextLib
