#include "richtext/rtf_to_text.h"

#include <climits>
#include <cwchar>
#include <exception>
#include <string_view>

#include "common/text_conversion.h"
#include "richtext/internal/rtf_reader.h"

namespace CorvantiPellora::RichTextLib {
namespace {

// The text up to its first zero character (the Windows control was handed a C string),
// without carriage returns.
template <typename Unit>
std::basic_string<Unit> WithoutCarriageReturns(const std::basic_string<Unit>& text) {
  std::basic_string<Unit> copy;
  copy.reserve(text.size());
  for (Unit unit : text) {
    if (unit == Unit('\0')) break;
    if (unit != Unit('\r')) copy.push_back(unit);
  }
  return copy;
}

// The Windows control read a stream as RTF only when it opened with "{\rtf"; the
// records that call us compare those five characters without regard to case.
template <typename Unit>
bool LooksLikeRtf(std::basic_string_view<Unit> text) {
  constexpr std::string_view kHeader = "{\\rtf";
  if (text.size() < kHeader.size()) return false;
  for (std::size_t i = 0; i < kHeader.size(); ++i) {
    auto unit = static_cast<std::uint32_t>(text[i]);
    if (unit >= 'A' && unit <= 'Z') unit += 'a' - 'A';
    if (unit != static_cast<unsigned char>(kHeader[i])) return false;
  }
  return true;
}

// Text that is not RTF is taken as it stands, with the Windows control's line ends and
// text limit.
std::wstring PlainTextAsControlGivesIt(std::wstring_view text) {
  std::wstring out;
  std::size_t length = 0;
  for (wchar_t character : text) {
    const std::size_t units = static_cast<std::uint32_t>(character) > 0xFFFF ? 2 : 1;
    if (length + units > kMaxPlainTextLength) break;
    length += units;
    if (character == L'\n') {
      out += L"\r\n";
    } else {
      out.push_back(character);
    }
  }
  return out;
}

template <typename Unit>
std::wstring Convert(const std::basic_string<Unit>& rtf) {
  const std::basic_string<Unit> text = WithoutCarriageReturns(rtf);
  const std::basic_string_view<Unit> view(text);
  if (!LooksLikeRtf(view)) {
    if constexpr (sizeof(Unit) == 1) {
      return PlainTextAsControlGivesIt(CPCommon::WidenText(text));
    } else {
      return PlainTextAsControlGivesIt(view);
    }
  }
  std::wstring out;
  internal::RtfReader<Unit> reader(view, kMaxGroupDepth, kMaxPlainTextLength);
  if (!reader.Read(out)) return {};
  return out;
}

// Narrow text in the current locale's encoding; what it cannot encode becomes '?'.
std::string NarrowForLocale(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (wchar_t character : text) {
    const std::size_t length = std::wcrtomb(buffer, character, &state);
    if (length == static_cast<std::size_t>(-1)) {
      out.push_back('?');
      state = std::mbstate_t{};
    } else {
      out.append(buffer, length);
    }
  }
  return out;
}

}  // namespace

std::wstring RtfToText(const std::wstring& rtf) { return RtfToText(&rtf, nullptr).first; }

RtfPlainText RtfToText(const std::wstring* wideRtf, const std::string* narrowRtf) {
  try {
    if (narrowRtf != nullptr) {
      if (narrowRtf->empty() || (wideRtf != nullptr && wideRtf->empty())) return {};
      return {std::wstring(), NarrowForLocale(Convert(*narrowRtf))};
    }
    if (wideRtf == nullptr || wideRtf->empty()) return {};
    return {Convert(*wideRtf), std::string()};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace CorvantiPellora::RichTextLib
