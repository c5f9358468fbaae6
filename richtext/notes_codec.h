#pragma once

#include <string>

namespace CorvantiPellora::RichTextLib {

// Decodes a task's notes kept in the compressed form of older documents: Base64 text
// whose bytes are N (unsigned 32-bit, little-endian) followed by one zlib stream that
// inflates to at most N bytes.
//
// Base64 is read leniently: characters outside the alphabet ("=", line breaks,
// blanks) are skipped and a zero character ends the text. On success output becomes
// exactly N bytes (the inflated bytes, then zero bytes up to N) and N is returned.
//
// -1, with output untouched, for an empty text, fewer than 4 bytes, a damaged
// stream, a stream that inflates to more than N bytes, and an N larger than any
// stream of the stored size can inflate to (so a hostile length allocates nothing).
// output may be the very string that holds stored. Keeps no state; thread-safe.
int NotesCodec(const std::string& stored, std::string& output);

}  // namespace CorvantiPellora::RichTextLib
