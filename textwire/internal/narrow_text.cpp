/*
 * Converts texts between wide strings and UTF-8, each cut at its first NUL.
 */
#include "textwire/internal/narrow_text.h"

#include "common/text_conversion.h"

namespace CorvantiPellora::Textwire {

std::string NarrowText(const std::wstring& text) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  const std::wstring::size_type end = text.find(L'\0');
  return CPCommon::WideToUtf8(std::wstring_view(text).substr(0, end));
}

std::wstring WidenServiceText(std::string_view text) {
  return CPCommon::Utf8ToWide(text.substr(0, text.find('\0')));
}

}  // namespace CorvantiPellora::Textwire
