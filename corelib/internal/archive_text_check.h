#pragma once

#include <cstddef>
#include <string_view>

namespace CorvantiPellora::CPCoreLib::internal {

// Newest archive library version that documents carry and the reader accepts.
inline constexpr unsigned int kNewestLibraryVersion = 5;

// Deepest element nesting accepted; the archive library reads nested elements
// recursively, so this bounds the stack a document can take.
inline constexpr std::size_t kMaxElementDepth = 1000;

// Checks a whole archive text before the archive library sees it, because the
// library trusts what it reads: the header (signature "serialization::archive",
// a library version up to kNewestLibraryVersion), well-formed nesting of every
// element up to the closing "</boost_serialization>" with nothing but blanks after
// it, exactly one element rootName inside, and every collection's "count" equal to
// the number of "item" elements beside it (so no count makes the library allocate
// for entries that are not there). Throws the archive library's exceptions.
void CheckArchiveText(std::wstring_view text, std::string_view rootName);

}  // namespace CorvantiPellora::CPCoreLib::internal
