// The ZIP container on arbitrary bytes: list the entries, then read each one
// under a small budget.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "storage/read_budget.h"
#include "storage/storage.h"
#include "storage/storage_exception.h"

using namespace CorvantiPellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StorageLib::Storage storage(Fuzz::WriteScratchFile("container.zip", data, size));
  try {
    std::list<std::wstring> entries;
    storage.List(entries);
    storage.IsEmpty();
    // A budget of a few times the input still lets a deflated entry grow.
    StorageLib::ReadBudget budget(std::uint64_t{64} << 20);
    const auto hold = storage.KeepOpenForReading();
    for (const std::wstring& entry : entries) {
      std::vector<char> bytes;
      try {
        storage.ReadFile(entry, bytes, budget);
      } catch (const StorageLib::StorageException&) {
      }
      storage.Exists(entry);
    }
  } catch (const StorageLib::StorageException&) {
  }
  return 0;
}
