/*
 * Converts text between the locale's narrow encoding, UTF-16 (as host units or little-endian
 * bytes), UTF-8 and wide UTF-32. Decoders never fail; malformed input becomes U+FFFD. Encoders
 * pass each wide character through Sanitize first. DecodeUtf16 serves both UTF-16 inputs through a
 * unit accessor lambda. Utf16LeToUtf8 repeats the same decoding rules but sizes its buffer in one
 * pass and encodes in a second. Only WidenText depends on the locale and returns empty text on
 * failure.
 */
#include "common/text_conversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace CorvantiPellora::CPCommon {
namespace {

// Written wherever input cannot be decoded or a character cannot be encoded.
constexpr char32_t kReplacement = 0xFFFD;

// Covers both high (D800–DBFF) and low (DC00–DFFF) halves.
bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A code point that UTF-8 and UTF-16 can carry, or U+FFFD.
char32_t Sanitize(wchar_t c) {
  // A negative wchar_t becomes a value above 0x10FFFF here (for example -1 gives 0xFFFFFFFF), so
  // it too is replaced.
  const auto value = static_cast<char32_t>(static_cast<std::uint32_t>(c));
  return (value > 0x10FFFF || IsSurrogate(value)) ? kReplacement : value;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  // Example: U+1F600 leaves 0xF600 after the subtraction, giving 0xD800 + 0x3D = D83D and 0xDC00 +
  // 0x200 = DE00.
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// extra characters are left free at the end for the caller.
template <typename Unit>
std::wstring DecodeUtf16(std::size_t count, Unit unitAt, std::size_t extra = 0) {
  // No text decodes to more characters than it has units.
  std::wstring out(count + extra, L'\0');
  wchar_t* const begin = out.data();
  // Write cursor into out; each step writes one character.
  wchar_t* at = begin;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t unit = unitAt(i);
    // A high surrogate joins only with an immediately following low one. At the last unit there is
    // no partner, so it falls through to the replacement.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
      const char32_t next = unitAt(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        *at++ = static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        // Skips the low half just consumed.
        ++i;
        continue;
      }
    }
    *at++ = static_cast<wchar_t>(IsSurrogate(unit) ? kReplacement : unit);
  }
  // Trims to what was written, keeping extra zero characters at the end for the caller. For
  // example, four units holding one pair give three characters.
  out.resize(static_cast<std::size_t>(at - begin) + extra);
  return out;
}

}  // namespace

std::wstring WidenText(const std::string& text) {
  // Copying through c_str drops everything from the first zero byte, so "ab\0cd" converts as "ab".
  const std::string input(text.c_str());  // up to the first zero byte
  if (input.empty()) {
    return {};
  }
  std::mbstate_t state{};
  const char* source = input.c_str();
  // With a null destination the call only counts wide characters, and returns (size_t)-1 on an
  // invalid sequence.
  const std::size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (length == static_cast<std::size_t>(-1)) {
    return {};
  }
  std::wstring out(length, L'\0');
  // The state and source are reset so the converting pass starts exactly as the counting pass did.
  state = std::mbstate_t{};
  source = input.c_str();
  std::mbsrtowcs(out.data(), &source, length, &state);
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  return DecodeUtf16(text.size(), [&](std::size_t i) { return static_cast<char32_t>(text[i]); });
}

std::wstring Utf16LeToWide(const void* data, std::size_t byteCount) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // An odd trailing byte cannot form a unit. One extra character is reserved for it and set to
  // U+FFFD below; for one byte alone, count is 0 and out holds just that character.
  const std::size_t odd = byteCount % 2;
  // Each unit is the low byte plus the high byte shifted left by 8; bytes E9 00 give U+00E9.
  std::wstring out = DecodeUtf16(
      byteCount / 2, [&](std::size_t i) { return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); },
      odd);
  // The last character is the extra slot that DecodeUtf16 left at the end.
  if (odd != 0) out.back() = static_cast<wchar_t>(kReplacement);
  return out;
}

std::string Utf16LeToUtf8(const void* data, std::size_t byteCount) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::size_t count = byteCount / 2;
  const auto unitAt = [&](std::size_t i) { return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  // Calls emit with each character, decoded as Utf16LeToWide decodes.
  const auto decode = [&](auto&& emit) {
    // Follows DecodeUtf16's rules so both conversions yield the same characters. ASCII units are
    // emitted at once.
    for (std::size_t i = 0; i < count; ++i) {
      const char32_t unit = unitAt(i);
      if (unit < 0x80) {
        emit(unit);
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
        const char32_t next = unitAt(i + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          emit(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          ++i;
          continue;
        }
      }
      emit(IsSurrogate(unit) ? kReplacement : unit);
    }
    // An odd byte adds one replacement at the end, as Utf16LeToWide does.
    if (byteCount % 2 != 0) emit(kReplacement);
  };
  // Room for the most that the units can take (a pair takes 4 bytes, not 6), so that
  // the text is written once, in place.
  std::size_t most = byteCount % 2 != 0 ? 3 : 0;
  // Per unit: below 0x80 takes 1 byte, below 0x800 takes 2, otherwise 3. A lone surrogate becomes
  // U+FFFD, which also takes 3, so writing never passes the end.
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t unit = unitAt(i);
    most += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  }
  std::string out(most, '\0');
  char* at = out.data();
  // Standard UTF-8 byte forms. For example, U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
  decode([&](char32_t c) {
    if (c < 0x80) {
      *at++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *at++ = static_cast<char>(0xC0 | (c >> 6));
      *at++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *at++ = static_cast<char>(0xE0 | (c >> 12));
      *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *at++ = static_cast<char>(0xF0 | (c >> 18));
      *at++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  });
  // Trims the unused part of the estimate; a pair budgeted at 6 bytes leaves 2 unused.
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

std::wstring Utf16LeToWide(std::string_view bytes) {
  return Utf16LeToWide(bytes.data(), bytes.size());
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  // Reserves one unit per character. A character above U+FFFF takes two units and grows the
  // string.
  out.reserve(text.size());
  for (wchar_t c : text) {
    AppendUtf16(out, Sanitize(c));
  }
  return out;
}

std::string WideToUtf16Le(std::wstring_view text) {
  // Encodes to units first, so pairs and replacements match WideToUtf16 exactly.
  const std::u16string units = WideToUtf16(text);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Low byte first, then high: little-endian order.
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  // Enough for ASCII text; longer forms grow the string.
  out.reserve(text.size());
  for (wchar_t wide : text) {
    const char32_t c = Sanitize(wide);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Example: U+1F600 gives F0, 0x80|0x1F = 9F, 0x80|0x18 = 98, 80.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      // minimum is the smallest value this length may encode, so a longer-than-needed form is
      // caught as overlong.
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    int taken = 1;
    // Takes continuation bytes only while they have the 10xxxxxx form, stopping at the end of the
    // text or at any other byte.
    while (taken < length && i + taken < text.size() &&
           (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
      ++taken;
    }
    // A short, overlong or out-of-range sequence is one replacement for what was read.
    if (taken < length || c < minimum || c > 0x10FFFF || IsSurrogate(c)) {
      c = kReplacement;
    }
    out.push_back(static_cast<wchar_t>(c));
    // Advances past only the bytes taken, so a byte that broke a sequence is read again as a new
    // lead.
    i += taken;
  }
  return out;
}

}  // namespace CorvantiPellora::CPCommon
