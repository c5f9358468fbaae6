#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "storage/file_context.h"

namespace CorvantiPellora::StorageLib {

class StorageManager;

// One attached file of a document: its entry name in the container, its working
// copy on disk and the copy handed to the desktop for editing. Made only by a
// StorageManager and held through shared pointers. Every operation takes the
// file's own lock; the getters return copies.
class File {
 public:
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Tells the manager that made it, if that manager still exists. Holds no lock of
  // its own meanwhile.
  ~File();

  std::wstring GetStoragePath() const;
  void SetStoragePath(const std::wstring& path);
  std::wstring GetTempPath() const;
  void SetTempPath(const std::wstring& path);
  std::wstring GetOpenedPath() const;
  // Also records the copy's last-write time; none when it cannot be read.
  void SetOpenedPath(const std::wstring& path);

  // True when the opened copy was written after its recorded last-write time.
  // Times are compared at the file system's full precision, so an edit in the same
  // second as the recording still counts. False when nothing is recorded or the
  // copy's time cannot be read.
  bool IsModified() const;
  // Records the opened copy's current last-write time; keeps the old one when it
  // cannot be read.
  void RefreshWriteTime();

 private:
  friend class StorageManager;

  File(FileContext context, std::function<void(File&)> onClose);

  mutable std::recursive_mutex lock_;
  FileContext context_;
  std::function<void(File&)> onClose_;
  std::wstring openedPath_;
  std::optional<std::filesystem::file_time_type> lastWriteTime_;
};

}  // namespace CorvantiPellora::StorageLib
