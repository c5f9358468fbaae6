#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace CorvantiPellora::CPCommon {

// Deepest element nesting accepted; the archive library reads nested elements
// recursively, so this bounds the stack a text can take.
inline constexpr std::size_t kMaxArchiveElementDepth = 1000;

// Checks a whole XML archive text before the archive library sees it, because the
// library trusts what it reads: the header (signature "serialization::archive", a
// library version up to newestLibraryVersion), well-formed nesting of every element
// up to the closing "</boost_serialization>" with nothing but blanks after it,
// exactly one element rootName inside, and every collection's "count" equal to the
// number of "item" elements beside it (so no count makes the library allocate for
// entries that are not there). Throws the archive library's exceptions.
void CheckArchiveText(std::wstring_view text, std::string_view rootName, unsigned int newestLibraryVersion);

// CheckArchiveText over UTF-8 text, valid as Utf16LeToUtf8 writes it: the verdicts
// (and exceptions) that CheckArchiveText gives on the decoded text.
void CheckUtf8ArchiveText(std::string_view text, std::string_view rootName, unsigned int newestLibraryVersion);

// For readers that take what they can from a damaged text (settings files): the
// same checks, but instead of throwing, returns the leading part of text that comes
// before the first fault found, or the whole text when there is none. A bad header
// gives an empty part; a count that is no number, or that differs from the items
// beside it, or exceeds the items a cut-off text still holds, cuts before its
// "count" element; any other fault cuts before the tag where it was found. A reader
// given only that part fails where the part ends, so the read stops at the fault
// with everything before it read, and never meets a hostile count.
//
// rootNames are the elements the archive may hold in its root, in order; an empty
// name admits any element in that place (the library takes root items by position).
// A text may hold fewer of them (older files lack the later items); one more is a
// fault. A text that merely stops early (a file cut short, down to a missing
// closing tag) is given whole: the reader fails where it ends.
std::wstring_view SoundArchiveText(std::wstring_view text, unsigned int newestLibraryVersion,
                                   std::initializer_list<std::string_view> rootNames);

}  // namespace CorvantiPellora::CPCommon
