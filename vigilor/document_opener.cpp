/*
 * Opens a host document by wrapping its file in a storage object, putting that under a storage
 * manager rooted in the private temporary folder, and loading a new solution keeper through the
 * manager. Both openers share this setup and differ only in whether Load receives the caller's
 * thread grant.
 */
#include "vigilor/document_opener.h"

#include "keepers/solution_keeper.h"
#include "platform/known_folders.h"
#include "storage/storage.h"
#include "storage/storage_manager.h"

namespace CorvantiPellora::Tocsinet {

namespace {

std::shared_ptr<StorageLib::StorageManager> ConnectedManager(const std::filesystem::path& path) {
  auto storage = std::make_shared<StorageLib::Storage>(path);
  // Each call builds its own manager and storage objects, so concurrent opens share neither.
  auto manager = std::make_shared<StorageLib::StorageManager>(Platform::PrivateTempFolder());
  manager->SetStorage(storage);
  return manager;
}

}  // namespace

std::shared_ptr<KeepersLib::SolutionKeeper> OpenDocument(const std::filesystem::path& path) {
  const auto manager = ConnectedManager(path);
  auto keeper = std::make_shared<KeepersLib::SolutionKeeper>();
  keeper->Load(manager);
  return keeper;
}

std::shared_ptr<KeepersLib::SolutionKeeper> OpenDocumentWithin(const std::filesystem::path& path,
                                                               KeepersLib::ThreadBound& threads) {
  const auto manager = ConnectedManager(path);
  auto keeper = std::make_shared<KeepersLib::SolutionKeeper>();
  keeper->Load(manager, threads);
  return keeper;
}

}  // namespace CorvantiPellora::Tocsinet
