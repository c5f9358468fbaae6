// The XML of Solution.xml as the loader reads it. Inputs are UTF-8 text, turned into
// the UTF-16LE bytes of an entry, so mutations work on the markup and the seeds
// stay readable.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "corelib/document_archive.h"
#include "fuzz/fuzz_support.h"
#include "keepers/solution_keeper.h"

using namespace CorvantiPellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<char> entry = Fuzz::Utf8ToEntryBytes(data, size);
  KeepersLib::SolutionKeeper value;
  try {
    CPCoreLib::ReadDocumentEntry(entry, "solution", value);
  } catch (const std::exception&) {
  }
  return 0;
}
