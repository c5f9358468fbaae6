/*
 * Implements the setters of TaskTextFormat. Each setter leaves rtf_text and plain_text in one of
 * the two states the class keeps.
 */
#include "corelib/task_text_format.h"

#include "richtext/rtf_to_text.h"

namespace CorvantiPellora::CPCoreLib {

// Arial is the font a new object has until a read or a caller replaces it.
TaskTextFormat::TaskTextFormat() : font_name(L"Arial") {}

void TaskTextFormat::SetText(const std::wstring& text) {
  rtf_text.clear();
  plain_text = text;
}

void TaskTextFormat::SetRtf(const std::wstring& rtf) {
  rtf_text = rtf;
  // A failed conversion still keeps the RTF, with an empty plain_text, rather than passing the
  // exception on.
  try {
    plain_text = RichTextLib::RtfToText(rtf);
  } catch (const std::exception&) {
    plain_text.clear();
  }
}

bool TaskTextFormat::IsRtf(const std::wstring& text) {
  static constexpr wchar_t kPrefix[] = L"{\\rtf";
  // Needs five characters and folds only A to Z. For example, "{\RTF1" matches, while "{\rt" is
  // too short and "x{\rtf" does not start with the prefix.
  if (text.size() < 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    const wchar_t c = (text[i] >= L'A' && text[i] <= L'Z') ? static_cast<wchar_t>(text[i] - L'A' + L'a') : text[i];
    if (c != kPrefix[i]) return false;
  }
  return true;
}

void TaskTextFormat::Classify(const std::wstring& text) {
  // Copy first: text may alias one of the members it replaces.
  const std::wstring value = text;
  if (IsRtf(value)) {
    SetRtf(value);
  } else {
    SetText(value);
  }
}

}  // namespace CorvantiPellora::CPCoreLib
