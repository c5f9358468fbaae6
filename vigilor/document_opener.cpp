#include "vigilor/document_opener.h"

#include "keepers/solution_keeper.h"
#include "platform/known_folders.h"
#include "storage/storage.h"
#include "storage/storage_manager.h"

namespace CorvantiPellora::Tocsinet {

std::shared_ptr<KeepersLib::SolutionKeeper> OpenDocument(const std::filesystem::path& path) {
  auto storage = std::make_shared<StorageLib::Storage>(path);
  auto manager = std::make_shared<StorageLib::StorageManager>(Platform::PrivateTempFolder());
  manager->SetStorage(storage);
  auto keeper = std::make_shared<KeepersLib::SolutionKeeper>();
  keeper->Load(manager);
  return keeper;
}

}  // namespace CorvantiPellora::Tocsinet
