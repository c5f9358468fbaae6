#include "richtext/rtf_to_text.h"

namespace CorvantiPellora::RichTextLib {

std::wstring RtfToText(const std::wstring& rtf) { return RtfToText(&rtf, nullptr).first; }

RtfPlainText RtfToText(const std::wstring*, const std::string*) { return {}; }

}  // namespace CorvantiPellora::RichTextLib
