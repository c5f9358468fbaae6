/*
 * Converts UTF-8 bytes into UTF-16LE entry bytes one sequence at a time. The lead byte sets the
 * sequence length, each continuation byte adds six bits, and any invalid sequence becomes U+FFFD.
 * Code points above U+FFFF are split into a surrogate pair, and PutUnit writes each 16-bit unit
 * low byte first.
 */
#include "fuzz/fuzz_support.h"

namespace CorvantiPellora::Fuzz {

namespace {

void PutUnit(std::vector<char>& out, std::uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::vector<char> Utf8ToEntryBytes(const std::uint8_t* data, std::size_t size) {
  std::vector<char> out;
  out.reserve(size * 2);
  std::size_t index = 0;
  while (index < size) {
    const std::uint8_t lead = data[index];
    // Lead bytes of the form 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx give lengths 1 to 4;
    // anything else, such as a stray continuation byte, gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && index + length <= size;
    for (std::size_t next = 1; valid && next < length; ++next) {
      valid = (data[index + next] & 0xC0) == 0x80;
      code = (code << 6) | (data[index + next] & 0x3F);
    }
    // On an invalid sequence only the lead byte is skipped, so the bytes after it are tried again
    // as new sequences.
    if (!valid || code > 0x10FFFF) {
      PutUnit(out, 0xFFFD);
      ++index;
      continue;
    }
    index += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      // For example, U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD83D and 0xDE00.
      PutUnit(out, 0xD800 | (code >> 10));
      PutUnit(out, 0xDC00 | (code & 0x3FF));
    } else {
      PutUnit(out, code);
    }
  }
  return out;
}

}  // namespace CorvantiPellora::Fuzz
