#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace CorvantiPellora::StorageLib {
class File;
}

namespace CorvantiPellora::StorageLib::internal {

// Lower case with the classic locale: A to Z become a to z, nothing else changes.
std::wstring EntryKey(const std::wstring& name);

// The manager's bookkeeping of its Files. Shared between the manager and the close
// notifications of its Files, which hold it weakly: a File that outlives its manager
// finds nothing to tell. Every member is guarded by lock, which is the manager's lock.
// The File pointers are non-owning; each File removes itself in OnFileClosed before
// it is gone.
class FileRegistry {
 public:
  std::recursive_mutex lock;
  // Lower-case entry names to remove from the container.
  std::set<std::wstring> entriesToDelete;
  // Every File registered under a lower-case entry name, first registered first.
  std::map<std::wstring, std::vector<File*>> openedEntries;
  // Files that have no entry in the container yet.
  std::set<File*> pendingFiles;

  // Registers file under storagePath, taking the name off the schedule and the file
  // out of pendingFiles and out of any record it had before.
  void Register(File& file, const std::wstring& storagePath);
  // Takes file out of its record, without scheduling anything.
  void Forget(File& file);
  // The last File of an entry that goes away schedules that entry for removal.
  void OnFileClosed(File& file);
  void ClearRegistrations();

 private:
  // Only attached files are ever removed; a name read from a document cannot make the
  // manager delete the document's own entries.
  void Schedule(const std::wstring& key);

  std::map<const File*, std::wstring> registeredUnder_;
};

}  // namespace CorvantiPellora::StorageLib::internal
