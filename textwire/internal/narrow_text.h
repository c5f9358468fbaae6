#pragma once

#include <string>
#include <string_view>

namespace CorvantiPellora::Textwire {

// Texts travel as UTF-8 whatever the process locale is, so non-ASCII names and
// messages reach the service unchanged. A character that UTF-8 cannot carry (a lone
// surrogate, a value past U+10FFFF) becomes U+FFFD; a text is never emptied.
// The text ends at its first NUL.
std::string NarrowText(const std::wstring& text);

// The reverse for texts of an answer; malformed bytes become U+FFFD.
std::wstring WidenServiceText(std::string_view text);

}  // namespace CorvantiPellora::Textwire
