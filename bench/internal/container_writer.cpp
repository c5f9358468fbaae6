/*
 * Writes generated sample documents as ZIP containers through libzip and totals the bytes of their
 * XML entries. WriteDocuments builds each document from the options with its own seed, gets its
 * entries from the writer, adds their XML size, then writes them to document-<i>.plr in the
 * folder. WriteContainer queues every entry from its in-memory buffer and commits only at
 * zip_close; on any failure it discards the archive and throws.
 */
#include "bench/internal/container_writer.h"

#include <zip.h>

#include <stdexcept>
#include <string>

#include "common/text_conversion.h"

namespace CorvantiPellora::Bench {

void WriteContainer(const std::filesystem::path& path, const std::vector<SampleDocuments::Entry>& entries) {
  int error = 0;
  // ZIP_TRUNCATE replaces any existing archive at path instead of adding to it.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const SampleDocuments::Entry& entry : entries) {
    // The buffers live until zip_close, which reads them.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    const std::string name = CPCommon::WideToUtf8(entry.name);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // A failed zip_file_add leaves the source with the caller, so it is freed before the archive
      // is discarded.
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name + " to " + path.string());
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::size_t XmlTextBytes(const std::vector<SampleDocuments::Entry>& entries) {
  std::size_t bytes = 0;
  for (const SampleDocuments::Entry& entry : entries) {
    // Only names ending in .xml count, so attachment entries add nothing.
    if (entry.name.ends_with(L".xml")) bytes += entry.bytes.size();
  }
  return bytes;
}

WrittenDocuments WriteDocuments(const std::filesystem::path& folder, int count,
                                SampleDocuments::GeneratorOptions options) {
  WrittenDocuments written;
  const SampleDocuments::DocumentWriter writer;
  for (int i = 0; i < count; ++i) {
    // options is a copy, so only this loop sees the seeds: count 3 gives seeds 1, 2 and 3.
    options.seed = static_cast<std::uint64_t>(i) + 1;
    const std::vector<SampleDocuments::Entry> entries = writer.Entries(SampleDocuments::MakeSampleDocument(options));
    written.xmlTextBytes += XmlTextBytes(entries);
    written.paths.push_back(folder / ("document-" + std::to_string(i) + ".plr"));
    WriteContainer(written.paths.back(), entries);
  }
  return written;
}

}  // namespace CorvantiPellora::Bench
