#include "postvane/internal/mime_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/base64.h"
#include "common/text_conversion.h"

namespace CorvantiPellora::Postvane::Internal {
namespace {

// An encoded word "=?UTF-8?B?...?=" may be 75 characters, 12 of them its frame.
// 39 bytes of UTF-8 make 52 Base64 characters: words of 64, so that a header line
// with its name and first word stays within the 78 that mail readers expect.
constexpr std::size_t kBytesPerWord = 39;
// Plain ASCII header text longer than this is encoded too, so no line grows long.
constexpr std::size_t kLongestPlainHeader = 900;

bool IsControl(wchar_t c) {
  const auto value = static_cast<std::uint32_t>(c);
  return value < 0x20 || (value >= 0x7F && value <= 0x9F);
}

bool IsPlainAscii(std::wstring_view text) {
  for (const wchar_t c : text) {
    if (static_cast<std::uint32_t>(c) < 0x20 || static_cast<std::uint32_t>(c) > 0x7E) return false;
  }
  return true;
}

// Cuts UTF-8 text into pieces of at most kBytesPerWord bytes, never inside a
// character, and frames each as an encoded word.
std::string EncodedWords(std::string_view utf8) {
  std::string result;
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::size_t end = std::min(at + kBytesPerWord, utf8.size());
    while (end < utf8.size() && end > at && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    if (end == at) end = std::min(at + kBytesPerWord, utf8.size());  // not UTF-8 after all
    if (!result.empty()) result += "\r\n ";
    result += "=?UTF-8?B?" + CPCommon::EncodeBase64(utf8.substr(at, end - at)) + "?=";
    at = end;
  }
  return result;
}

}  // namespace

std::wstring WithoutControls(std::wstring_view text) {
  std::wstring result(text);
  for (wchar_t& c : result) {
    if (IsControl(c)) c = L' ';
  }
  return result;
}

bool IsSafeAddress(std::wstring_view address) {
  if (address.empty()) return false;
  for (const wchar_t c : address) {
    if (IsControl(c) || c == L'<' || c == L'>') return false;
  }
  return true;
}

std::string EncodePhrase(std::wstring_view name) {
  const std::wstring clean = WithoutControls(name);
  if (!IsPlainAscii(clean) || clean.size() > kLongestPlainHeader) {
    return EncodedWords(CPCommon::WideToUtf8(clean));
  }
  std::string quoted = "\"";
  for (const wchar_t c : clean) {
    if (c == L'"' || c == L'\\') quoted += '\\';
    quoted += static_cast<char>(c);
  }
  return quoted + "\"";
}

std::string EncodeUnstructured(std::wstring_view text) {
  const std::wstring clean = WithoutControls(text);
  // Plain text that looks like an encoded word is encoded, so that it reads back
  // as written.
  if (IsPlainAscii(clean) && clean.size() <= kLongestPlainHeader && clean.find(L"=?") == std::wstring::npos) {
    return std::string(clean.begin(), clean.end());
  }
  return EncodedWords(CPCommon::WideToUtf8(clean));
}

std::string FormatMailbox(std::wstring_view name, std::wstring_view address) {
  const std::string mailbox = "<" + CPCommon::WideToUtf8(address) + ">";
  return name.empty() ? mailbox : EncodePhrase(name) + " " + mailbox;
}

std::string FormatDate(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&time, &local);
  const long offset = local.tm_gmtoff / 60;
  const long absolute = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
  return text;
}

std::string EncodeBody(std::wstring_view body) {
  std::wstring lines;
  lines.reserve(body.size() + body.size() / 16);
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] == L'\r') {
      if (at + 1 < body.size() && body[at + 1] == L'\n') ++at;
      lines += L"\r\n";
    } else if (body[at] == L'\n') {
      lines += L"\r\n";
    } else {
      lines += body[at];
    }
  }
  const std::string encoded = CPCommon::EncodeBase64(CPCommon::WideToUtf8(lines));
  std::string result;
  for (std::size_t at = 0; at < encoded.size(); at += 76) {
    result += encoded.substr(at, 76);
    result += "\r\n";
  }
  return result;
}

}  // namespace CorvantiPellora::Postvane::Internal
