#pragma once

#include <cstdint>
#include <functional>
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
// stream, a stream that inflates to more than N bytes, and an N larger than the
// stream can inflate to. The stream ends where zlib finds its end; bytes after it
// are ignored and do not count, so filler cannot make a hostile length look genuine,
// and nothing of N bytes is allocated before the stream has been checked.
//
// charge, when given, is called with N once the stream has been checked and before
// the N-byte output is made; whatever it throws passes on, with output untouched.
// output may be the very string that holds stored. Keeps no state; thread-safe.
int NotesCodec(const std::string& stored, std::string& output,
               const std::function<void(std::uint32_t length)>& charge = nullptr);

}  // namespace CorvantiPellora::RichTextLib
