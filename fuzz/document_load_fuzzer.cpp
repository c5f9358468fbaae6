// The document loader on whole files: the bytes are the document container.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "keepers/serialize_exception.h"
#include "keepers/solution_keeper.h"
#include "keepers/version_exception.h"
#include "storage/storage.h"
#include "storage/storage_exception.h"
#include "storage/storage_manager.h"
#include "storage/storage_manager_exception.h"

using namespace CorvantiPellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input becomes the whole container file, and the manager gets a work folder of its own
  // under the scratch folder.
  auto storage = std::make_shared<StorageLib::Storage>(Fuzz::WriteScratchFile("document.cpz", data, size));
  auto manager = std::make_shared<StorageLib::StorageManager>(Fuzz::ScratchFolder() / "work");
  manager->SetStorage(storage);
  KeepersLib::SolutionKeeper keeper;
  // Only these four exception types are caught as refusals of bad input; any other exception
  // leaves LLVMFuzzerTestOneInput and is reported by the fuzzer.
  try {
    keeper.Load(manager);
  } catch (const StorageLib::StorageException&) {
  } catch (const StorageLib::StorageManagerException&) {
  } catch (const KeepersLib::SerializeException&) {
  } catch (const KeepersLib::VersionException&) {
  }
  return 0;
}
