#include "platform/internal/ini_file.h"

#include "common/text_conversion.h"

namespace CorvantiPellora::Platform::internal {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::wstring_view kDefaultName = L"@";

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

std::optional<std::wstring> Unescape(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return CPCommon::Utf8ToWide(bytes);
}

void AppendEscaped(std::string& out, std::wstring_view text, std::string_view alsoEscaped) {
  for (const char c : CPCommon::WideToUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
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

std::optional<std::vector<IniSection>> ParseIni(std::string_view text) {
  std::vector<IniSection> sections;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']') return std::nullopt;
      std::optional<std::wstring> name = Unescape(line.substr(1, line.size() - 2));
      if (!name) return std::nullopt;
      sections.push_back(IniSection{std::move(*name), {}});
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || sections.empty()) return std::nullopt;
    std::optional<std::wstring> name = Unescape(line.substr(0, equals));
    std::optional<std::wstring> value = Unescape(line.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    // Only the bare "@" is the default value; an escaped one is a value named "@".
    if (line.substr(0, equals) == "@") name->clear();
    sections.back().entries.push_back(IniEntry{std::move(*name), std::move(*value)});
  }
  return sections;
}

std::string FormatIni(const std::vector<IniSection>& sections) {
  std::string out;
  for (const IniSection& section : sections) {
    out += '[';
    AppendEscaped(out, section.name, "");
    out += "]\n";
    for (const IniEntry& entry : section.entries) {
      if (entry.name.empty()) {
        AppendEscaped(out, kDefaultName, "");
      } else {
        AppendEscaped(out, entry.name, "=[;#@");
      }
      out += '=';
      AppendEscaped(out, entry.value, "");
      out += '\n';
    }
  }
  return out;
}

}  // namespace CorvantiPellora::Platform::internal
