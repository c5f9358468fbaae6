#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace CorvantiPellora::Postvane::Internal {

// Text that came from documents or settings with every control character (C0, DEL,
// C1) turned into a blank, so that it can never end a header line or an SMTP
// command.
std::wstring WithoutControls(std::wstring_view text);

// Whether an address can go into a MAIL/RCPT command and a header as it is: not
// empty, no control characters, no angle brackets.
bool IsSafeAddress(std::wstring_view address);

// A display name as a header phrase: a quoted string when it is plain ASCII, else
// UTF-8 encoded words (RFC 2047, "B" encoding), each at most 75 characters,
// separated by folding white space. Control characters become blanks.
std::string EncodePhrase(std::wstring_view name);

// Header text (the subject): left as it is when it is short plain ASCII, else
// encoded words as above.
std::string EncodeUnstructured(std::wstring_view text);

// `"name" <address>`, or `<address>` when the name is empty.
std::string FormatMailbox(std::wstring_view name, std::wstring_view address);

// RFC 5322 date in local time with its offset, English names whatever the locale.
std::string FormatDate(std::time_t time);

// Line ends made CRLF, then Base64 of the UTF-8 text in lines of 76.
std::string EncodeBody(std::wstring_view body);

}  // namespace CorvantiPellora::Postvane::Internal
