/*
 * Converts between the registry store's text files and sections of wide-string entries. Reading
 * strips a leading byte-order mark, splits lines, turns each %XX into a byte and decodes the bytes
 * with FromFileBytes, which maps any byte outside a valid UTF-8 sequence to U+DC00 plus that byte.
 * Writing runs ToFileBytes, which turns those characters back into the raw byte, and then escapes
 * per byte. The two conversions are kept inverse so foreign bytes survive a round trip.
 */
#include "platform/internal/ini_file.h"

#include <optional>

namespace CorvantiPellora::Platform::internal {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::wstring_view kDefaultName = L"@";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Base of the range that carries undecodable bytes: byte 0x80 becomes U+DC80 and 0xFF becomes
// U+DCFF. Bytes below 0x80 always decode, so U+DC00 to U+DC7F are never produced.
constexpr wchar_t kKeptByteBase = 0xDC00;

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

bool IsKeptByte(char32_t c) { return c >= kKeptByteBase + 0x80 && c <= kKeptByteBase + 0xFF; }

// Encodes one scalar value in 1 to 4 bytes. Example: U+00E9 is below 0x800, so it gives 0xC0|3 =
// 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the valid UTF-8 sequence at the start of bytes and its character, or 0.
std::size_t DecodeOne(std::string_view bytes, char32_t& c) {
  // Reads bytes[0] unchecked, and FromFileBytes only calls it while bytes is not empty. Leads 0xC0
  // and 0xC1 fall to the final branch because they could only start overlong forms.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  // Rejects overlong forms (a value below the minimum for its length), values past U+10FFFF and
  // surrogates. Example: E0 80 80 decodes to 0, which is below 0x800, so the result is 0 and each
  // byte is kept alone.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

std::optional<std::wstring> Unescape(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // An escape needs two characters after '%'. For "%4" at the end, i + 2 equals the size, so the
    // text is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return FromFileBytes(bytes);
}

void AppendEscaped(std::string& out, std::wstring_view text, std::string_view alsoEscaped) {
  for (const char c : ToFileBytes(text)) {
    const auto byte = static_cast<unsigned char>(c);
    // Works on UTF-8 bytes, so bytes of 0x80 and above pass as they are. Control bytes, DEL and
    // '%' are always escaped; for example, a newline becomes %0A.
    if (byte < 0x20 || byte == 0x7F || c == '%' || alsoEscaped.find(c) != std::string_view::npos) {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string ToFileBytes(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t unit : text) {
    const auto c = static_cast<char32_t>(unit);
    if (IsKeptByte(c)) {
      out += static_cast<char>(c - kKeptByteBase);
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::wstring FromFileBytes(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t c = 0;
    std::size_t length = DecodeOne(bytes, c);
    if (length == 0) {
      // A byte that starts no valid sequence is kept on its own, and decoding resumes at the next
      // byte. For example, a lone 0xFF becomes U+DCFF.
      c = kKeptByteBase + static_cast<unsigned char>(bytes[0]);
      length = 1;
    }
    out += static_cast<wchar_t>(c);
    bytes.remove_prefix(length);
  }
  return out;
}

bool ParseIni(std::string_view text, const std::function<bool(IniSection&)>& onSection) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::optional<IniSection> section;
  while (!text.empty()) {
    // A last line without an LF still counts: end is npos, so substr takes the rest and the whole
    // text is consumed.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']') return false;
      std::optional<std::wstring> name = Unescape(line.substr(1, line.size() - 2));
      if (!name) return false;
      if (section && !onSection(*section)) return false;
      section.emplace(IniSection{std::move(*name), {}});
      continue;
    }
    // Splits at the first '=', so any further '=' belongs to the value. A line that starts with
    // '=' also gives the empty name.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !section) return false;
    std::optional<std::wstring> name = Unescape(line.substr(0, equals));
    std::optional<std::wstring> value = Unescape(line.substr(equals + 1));
    if (!name || !value) return false;
    // Only the bare "@" is the default value; an escaped one is a value named "@".
    if (line.substr(0, equals) == "@") name->clear();
    section->entries.push_back(IniEntry{std::move(*name), std::move(*value)});
  }
  // The last section is handed over here. Text with no section at all succeeds without any call.
  return !section || onSection(*section);
}

void AppendSectionNameText(std::string& out, std::wstring_view text) { AppendEscaped(out, text, ""); }

void AppendEntryLine(std::string& out, std::wstring_view name, std::wstring_view value) {
  if (name.empty()) {
    AppendEscaped(out, kDefaultName, "");
  } else {
    // The empty name is written as the bare "@", so a real name containing '@' must be escaped to
    // stay distinct when read back.
    AppendEscaped(out, name, "=[;#@");
  }
  out += '=';
  AppendEscaped(out, value, "");
  out += '\n';
}

}  // namespace CorvantiPellora::Platform::internal
