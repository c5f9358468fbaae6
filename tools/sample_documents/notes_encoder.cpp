/*
 * Packs a task's notes into the form old documents keep: the 32-bit little-endian length, then the
 * zlib stream from compress2, all Base64-encoded. The buffer is sized by compressBound before
 * compressing and cut to the real compressed size after it.
 */
#include "tools/sample_documents/notes_encoder.h"

#include <cstdint>
#include <stdexcept>

#include <zlib.h>

#include "common/base64.h"

namespace CorvantiPellora::SampleDocuments {

std::string EncodeCompressedNotes(std::string_view notes) {
  uLongf packedSize = compressBound(static_cast<uLong>(notes.size()));
  std::string stored(4 + packedSize, '\0');
  const auto length = static_cast<std::uint32_t>(notes.size());
  for (int i = 0; i < 4; ++i) stored[i] = static_cast<char>(length >> (8 * i) & 0xFF);
  if (compress2(reinterpret_cast<Bytef*>(stored.data() + 4), &packedSize,
                reinterpret_cast<const Bytef*>(notes.data()), static_cast<uLong>(notes.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("notes cannot be compressed");
  }
  stored.resize(4 + packedSize);
  return CPCommon::EncodeBase64(stored);
}

}  // namespace CorvantiPellora::SampleDocuments
