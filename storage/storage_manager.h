#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_opener.h"
#include "platform/guid_generator.h"
#include "storage/istorage_manager.h"
#include "storage/storage_exception.h"
#include "storage/storage_manager_exception.h"

namespace CorvantiPellora::StorageLib {

namespace internal {
class FileRegistry;
}

// IStorageManager over one IStorage. Every operation may be called from any thread;
// they are serialized by one recursive lock (taken before any File's lock). Execute
// releases it before it asks the desktop to open a file, and a budgeted ReadFile
// before it inflates the entry's bytes (IStorage::StartReadFile), so the threads of
// a load inflate side by side.
//
// Working copies are made in tempRoot under fresh GUID names and never removed.
// Paths read from a document are outside input: a working copy that a document names
// is used only when it lies inside tempRoot, and only entries under "cp_files/" are
// ever scheduled for removal.
//
// The first SetStorage only connects the manager: Files opened before it keep their
// entry names, which refer to that container. A later one moves the document.
//
// Without a container, the operations that need one (Commit, CommitAll, ReadFile,
// WriteFile, and making a working copy) throw code 3; PurgeRootEntries and
// DeleteFolder do nothing; PurgeDeleted drops the schedule.
class StorageManager : public IStorageManager {
 public:
  // Working copies in the user's private temporary folder.
  StorageManager();
  // A null opener or generator stands for the platform's own.
  explicit StorageManager(std::filesystem::path tempRoot,
                          std::shared_ptr<Platform::IFileOpener> opener = nullptr,
                          std::shared_ptr<Platform::IGuidGenerator> guids = nullptr);
  StorageManager(const StorageManager&) = delete;
  StorageManager& operator=(const StorageManager&) = delete;
  // Neither commits nor purges. Files still alive afterwards no longer report to it.
  ~StorageManager() override;

  void Flush(bool ignoreErrors) override;
  std::shared_ptr<File> AddFile(const std::filesystem::path& path) override;
  std::shared_ptr<File> OpenFile(const FileContext& context, bool extract) override;
  void Execute(const std::shared_ptr<File>& file, const std::wstring& displayName) override;
  void Commit(const std::shared_ptr<File>& file) override;
  std::shared_ptr<IStorage> GetStorage() override;
  void SetStorage(std::shared_ptr<IStorage> storage) override;
  void Extract(const std::shared_ptr<File>& file) override;
  void CommitAll() override;
  // An entry that is already gone counts as removed. Any other failure of the
  // container is passed on, and the entries not removed stay scheduled.
  void PurgeDeleted() override;
  void PurgeRootEntries() override;
  void WriteFile(const void* data, std::uint32_t length, const std::wstring& entry) override;
  void ReadFile(std::vector<char>& out, const std::wstring& entry) override;
  void ReadFile(std::vector<char>& out, const std::wstring& entry, ReadBudget& budget) override;
  std::uint64_t ContainerFileSize() override;
  void Unschedule(const std::wstring& name) override;
  void DeleteFolder(const std::wstring& folder) override;
  std::shared_ptr<void> KeepOpenForReading() override;

 private:
  std::shared_ptr<File> NewFile(FileContext context);
  std::wstring NewWorkingCopy(const std::wstring& entry);
  void EnsureWorkingCopy(File& file);
  std::wstring MakeOpenedCopy(const std::wstring& workingCopy, const std::wstring& displayName);
  std::wstring NewEntryName(const std::wstring& source);
  void CommitFile(File& file);
  bool IsInsideTempRoot(const std::wstring& path) const;
  IStorage& Container();

  const std::shared_ptr<internal::FileRegistry> registry_;
  const std::filesystem::path tempRoot_;
  const std::shared_ptr<Platform::IFileOpener> opener_;
  const std::shared_ptr<Platform::IGuidGenerator> guids_;
  std::shared_ptr<IStorage> storage_;
};

}  // namespace CorvantiPellora::StorageLib
