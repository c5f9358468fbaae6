#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/file.h"
#include "storage/file_context.h"
#include "storage/istorage.h"

namespace CorvantiPellora::StorageLib {

// The attached files of one document and the one door to its container: every read
// and write of an entry goes through here, under the manager's lock, so several
// threads may share one manager. Failures are StorageManagerException (codes in
// storage_manager_exception.h); the container's StorageException passes through
// unless an operation says otherwise.
class IStorageManager {
 public:
  virtual ~IStorageManager() = default;

  // CommitAll, PurgeDeleted, PurgeRootEntries in this order; the first failure
  // stops them and is passed on unless ignoreErrors.
  virtual void Flush(bool ignoreErrors) = 0;
  // A pending File whose working copy is the disk file at path itself (nothing is
  // copied, so it must still be there at commit). Code 1 when its size cannot be read.
  virtual std::shared_ptr<File> AddFile(const std::filesystem::path& path) = 0;
  // A File for an attached file described by a document. With extract, its working
  // copy is made now (code 3 without an entry name or container).
  virtual std::shared_ptr<File> OpenFile(const FileContext& context, bool extract) = 0;
  // Copies the working copy to a file named displayName in a fresh numbered folder
  // beside it (once per File) and asks the desktop to open that copy. Code 0 when the
  // desktop cannot be asked, 2 when the copy cannot be made, 3 as for Extract.
  virtual void Execute(const std::shared_ptr<File>& file, const std::wstring& displayName) = 0;
  // Writes the file into the container: a changed opened copy replaces its entry; a
  // file without an entry is stored under "cp_files/{GUID}.ext". Code 4 when there is
  // nothing to store.
  virtual void Commit(const std::shared_ptr<File>& file) = 0;
  virtual std::shared_ptr<IStorage> GetStorage() = 0;
  // Moves the document to another container: each registered File gets a working
  // copy from the old container and becomes pending for the new one.
  virtual void SetStorage(std::shared_ptr<IStorage> storage) = 0;
  // Makes sure the file has a working copy. Code 3 when none exists and the manager
  // has no container or the file no entry name.
  virtual void Extract(const std::shared_ptr<File>& file) = 0;
  // Commits every pending file; the first failure leaves the rest pending.
  virtual void CommitAll() = 0;
  // Removes the entries that no File refers to any more.
  virtual void PurgeDeleted() = 0;
  // Removes every entry that lies in no folder.
  virtual void PurgeRootEntries() = 0;
  virtual void WriteFile(const void* data, std::uint32_t length, const std::wstring& entry) = 0;
  // out holds exactly the entry's bytes.
  virtual void ReadFile(std::vector<char>& out, const std::wstring& entry) = 0;
  // As ReadFile, the entry's bytes taken from budget (IStorage::ReadFile).
  virtual void ReadFile(std::vector<char>& out, const std::wstring& entry, ReadBudget& budget) = 0;
  // The container's FileSize.
  virtual std::uint64_t ContainerFileSize() = 0;
  // Keeps a scheduled entry (name in lower case, compared exactly); code 1 when it is
  // not scheduled.
  virtual void Unschedule(const std::wstring& name) = 0;
  // Removes every entry whose folder is exactly folder ("cp_files"), compared
  // case-sensitively; entries of other folders and entries in no folder stay.
  virtual void DeleteFolder(const std::wstring& folder) = 0;
  // The container's KeepOpenForReading, for a run of ReadFile calls; null without a
  // container.
  virtual std::shared_ptr<void> KeepOpenForReading() { return nullptr; }
};

}  // namespace CorvantiPellora::StorageLib
