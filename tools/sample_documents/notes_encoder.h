#pragma once

#include <string>
#include <string_view>

namespace CorvantiPellora::SampleDocuments {

// The compressed form in which old documents keep a task's notes: Base64
// (standard alphabet, "=" padding, no line breaks) of a 32-bit little-endian
// length followed by one zlib stream of the notes.
std::string EncodeCompressedNotes(std::string_view notes);

}  // namespace CorvantiPellora::SampleDocuments
