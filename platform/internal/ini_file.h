#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace CorvantiPellora::Platform::internal {

// The syntax of the registry store's files: sections in brackets, each followed by its
// "name=value" lines, in UTF-8 with LF line ends (a CR before LF is dropped). A UTF-8
// byte-order mark at the start, as editors write it, is skipped and not written back.
//
// Nothing is trimmed, so blanks anywhere survive. Escapes are "%XX" (one byte of the
// UTF-8 form): the writer escapes "%" and control characters everywhere, and in names
// also "=", "[", ";", "#" and "@"; the empty name is written "@". The reader takes any
// escape anywhere, so section names may hold "]" and "\", values "=" and any text.
// Lines that are empty or start with ";" or "#" are comments.
//
// Bytes that are not UTF-8 (another program's data) are kept as they are: each reads
// as one of the characters U+DC80 to U+DCFF, which the writer turns back into that
// byte, so a file read and written again keeps them unchanged.
struct IniEntry {
  std::wstring name;
  std::wstring value;
};

struct IniSection {
  std::wstring name;
  std::vector<IniEntry> entries;
};

// Hands each section to onSection in file order, once its entries are read; false when
// the text is damaged (a line that is neither comment, section nor entry, an entry
// before the first section, a "%" not followed by two hexadecimal digits) or when
// onSection answers false. Sections before a damage may have been handed over already.
bool ParseIni(std::string_view text, const std::function<bool(IniSection&)>& onSection);

// The escaped form of a section name's text, without the brackets; escaping is per
// character and leaves "\" alone, so the form of "a\b" is that of "a", "\" and "b".
void AppendSectionNameText(std::string& out, std::wstring_view text);
// One "name=value" line with its LF.
void AppendEntryLine(std::string& out, std::wstring_view name, std::wstring_view value);

// The UTF-8 form of text, with U+DC80 to U+DCFF as their single bytes; other lone
// surrogates and values past U+10FFFF become U+FFFD.
std::string ToFileBytes(std::wstring_view text);
// The reverse: UTF-8 decoded, every byte that is not part of a valid sequence as
// U+DC00 plus its value.
std::wstring FromFileBytes(std::string_view bytes);

}  // namespace CorvantiPellora::Platform::internal
