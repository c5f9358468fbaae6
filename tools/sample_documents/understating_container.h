#pragma once

#include <cstdint>
#include <filesystem>

namespace CorvantiPellora::SampleDocuments {

// Writes a container whose one entry, Solution.xml, stores storedBytes bytes of fill
// (method 0) while its local header and central directory declare an uncompressed
// size of 100, as a document that lies about its sizes does; a read of it fails once
// the stored bytes are in memory. Written byte by byte from the ZIP format, not
// through the library under test. Throws std::runtime_error when the file cannot be
// written.
void WriteUnderstatingContainer(const std::filesystem::path& path, std::uint32_t storedBytes, char fill = '\0');

}  // namespace CorvantiPellora::SampleDocuments
