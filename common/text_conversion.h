#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace CorvantiPellora::CPCommon {

// Narrow text of the current locale (LC_CTYPE) to wide text, up to the first zero
// byte. An invalid byte sequence gives an empty text, as the C run-time's
// conversion does.
std::wstring WidenText(const std::string& text);

// UTF-16 to wide text (UTF-32 here): surrogate pairs are joined, a lone surrogate
// becomes U+FFFD.
std::wstring Utf16ToWide(std::u16string_view text);
// Little-endian UTF-16 bytes, as document entries and wire formats hold them; an odd
// trailing byte becomes U+FFFD.
std::wstring Utf16LeToWide(std::string_view bytes);
std::wstring Utf16LeToWide(const void* data, std::size_t byteCount);
// The same text as UTF-8: WideToUtf8(Utf16LeToWide(...)) without the wide copy.
std::string Utf16LeToUtf8(const void* data, std::size_t byteCount);

// Wide text to UTF-16; characters above U+10FFFF and lone surrogates become U+FFFD.
std::u16string WideToUtf16(std::wstring_view text);
std::string WideToUtf16Le(std::wstring_view text);

// UTF-8 both ways; malformed input and unencodable characters become U+FFFD.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

}  // namespace CorvantiPellora::CPCommon
