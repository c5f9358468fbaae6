/*
 * Converts Guid to and from the 38-character braced registry form: formatting writes each field
 * most significant digit first in upper case, and parsing checks length, braces and the four
 * dashes before reading each field at fixed offsets, rejecting any character that is not a
 * hexadecimal digit.
 */
#include "common/guid.h"

namespace CorvantiPellora::CPCommon {
namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

void AppendHex(std::wstring& out, std::uint64_t value, int digits) {
  // Starts at the top nibble: for digits 4 and value 0x1A2B, shifts 12, 8, 4 and 0 give '1', 'A',
  // '2', 'B'.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at text[pos]; false on any other character.
bool ReadHex(std::wstring_view text, std::size_t pos, int digits, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    // text[pos + i] stays in range because GuidFromString has already checked that the length is
    // 38.
    const int digit = HexValue(text[pos + i]);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return true;
}

}  // namespace

std::wstring GuidToString(const Guid& guid) {
  std::wstring out;
  // Two braces, four dashes and 32 digits make 38.
  out.reserve(38);
  out.push_back(L'{');
  AppendHex(out, guid.Data1, 8);
  out.push_back(L'-');
  AppendHex(out, guid.Data2, 4);
  out.push_back(L'-');
  AppendHex(out, guid.Data3, 4);
  out.push_back(L'-');
  // The first two Data4 bytes form the fourth group, the remaining six the fifth.
  AppendHex(out, guid.Data4[0], 2);
  AppendHex(out, guid.Data4[1], 2);
  out.push_back(L'-');
  for (int i = 2; i < 8; ++i) AppendHex(out, guid.Data4[i], 2);
  out.push_back(L'}');
  return out;
}

std::wostream& WriteGuid(std::wostream& stream, const Guid& guid) {
  return stream << GuidToString(guid);
}

std::optional<Guid> GuidFromString(std::wstring_view text) {
  if (text.size() != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' ||
      text[14] != L'-' || text[19] != L'-' || text[24] != L'-') {
    return std::nullopt;
  }
  Guid guid;
  std::uint64_t value = 0;
  if (!ReadHex(text, 1, 8, value)) return std::nullopt;
  guid.Data1 = static_cast<std::uint32_t>(value);
  if (!ReadHex(text, 10, 4, value)) return std::nullopt;
  guid.Data2 = static_cast<std::uint16_t>(value);
  if (!ReadHex(text, 15, 4, value)) return std::nullopt;
  guid.Data3 = static_cast<std::uint16_t>(value);
  // Offsets of each Data4 byte's two digits, skipping the dash at 24.
  static constexpr std::size_t kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePositions[i], 2, value)) return std::nullopt;
    guid.Data4[i] = static_cast<std::uint8_t>(value);
  }
  return guid;
}

}  // namespace CorvantiPellora::CPCommon
