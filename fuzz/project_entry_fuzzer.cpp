// The XML of a project entry as the loader reads it. Inputs are UTF-8 text, turned into
// the UTF-16LE bytes of an entry, so mutations work on the markup and the seeds
// stay readable.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "corelib/document_archive.h"
#include "fuzz/fuzz_support.h"
#include "keepers/project_keeper.h"

using namespace CorvantiPellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<char> entry = Fuzz::Utf8ToEntryBytes(data, size);
  std::shared_ptr<KeepersLib::ProjectKeeper> value;
  try {
    CPCoreLib::ReadDocumentEntry(entry, "project", value);
  } catch (const std::exception&) {
  }
  return 0;
}
