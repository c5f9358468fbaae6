#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <vector>

#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"

namespace CorvantiPellora::Bench {

// Writes the entries as a new ZIP container in one pass, straight through libzip,
// with no entry name looked up. Throws std::runtime_error on failure.
void WriteContainer(const std::filesystem::path& path, const std::vector<SampleDocuments::Entry>& entries);

// The bytes of the entries' XML text (the .xml entries, as stored: UTF-16LE), the
// measure the memory figures are given against.
std::size_t XmlTextBytes(const std::vector<SampleDocuments::Entry>& entries);

// Writes count documents made with options (seeds 1 to count) into folder as
// document-<i>.plr; xmlTextBytes sums their XML text.
struct WrittenDocuments {
  std::list<std::filesystem::path> paths;
  std::uint64_t xmlTextBytes = 0;
};
WrittenDocuments WriteDocuments(const std::filesystem::path& folder, int count,
                                SampleDocuments::GeneratorOptions options);

}  // namespace CorvantiPellora::Bench
