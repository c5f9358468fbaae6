#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CorvantiPellora::Platform::internal {

// The syntax of the registry store's files: sections in brackets, each followed by its
// "name=value" lines, in UTF-8 with LF line ends (a CR before LF is dropped).
//
// Nothing is trimmed, so blanks anywhere survive. Escapes are "%XX" (one byte of the
// UTF-8 form): the writer escapes "%" and control characters everywhere, and in names
// also "=", "[", ";", "#" and "@"; the empty name is written "@". The reader takes any
// escape anywhere, so section names may hold "]" and "\", values "=" and any text.
// Lines that are empty or start with ";" or "#" are comments.
struct IniEntry {
  std::wstring name;
  std::wstring value;
};

struct IniSection {
  std::wstring name;
  std::vector<IniEntry> entries;
};

// The sections in file order, or nothing when the text is damaged: a line that is
// neither comment, section nor entry, an entry before the first section, or a "%"
// not followed by two hexadecimal digits. Invalid UTF-8 reads as U+FFFD.
std::optional<std::vector<IniSection>> ParseIni(std::string_view text);

std::string FormatIni(const std::vector<IniSection>& sections);

}  // namespace CorvantiPellora::Platform::internal
