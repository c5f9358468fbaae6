#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/folder_handle.h"

namespace CorvantiPellora::Platform::internal {

// Takes the lock that marks a private folder as in use: flock(descriptor, LOCK_EX)
// unless a test puts another in its place. Answers 0, or -1 with errno set.
using FolderLock = std::function<int(int descriptor)>;

// The name of the file that marks a folder as a private folder. It is made only once
// the folder is locked, so a folder that carries it and that nobody holds is a
// leftover of a process that died; a folder without it is never taken for one,
// whatever its name.
inline constexpr char kPrivateFolderMark[] = ".corvanti-private";

// The private folder of one process (PrivateTempFolder): "corvanti-XXXXXX" (six
// unpredictable letters or digits), 0700, made in base and reached through base's
// descriptor only. The process holds an exclusive lock on the folder while it lives;
// the kernel lets it go when the process dies however it dies.
class PrivateFolder {
 public:
  // How many new folders are tried when one cannot be locked.
  static constexpr int kLockAttempts = 3;

  // Removes base's leftovers (RemoveLeftoverPrivateFolders), then makes the folder.
  // A folder that cannot be locked is removed again; after kLockAttempts of them,
  // throws Win32Exception with the lock's errno and a text naming base and the reason,
  // which is also said on standard error (once per process for each text). Also
  // throws for a folder that cannot be made.
  explicit PrivateFolder(FolderHandle base, FolderLock lock = {});
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Removes the folder with what it holds, through the descriptors, when this process
  // made it; a child made by fork leaves it to its parent.
  ~PrivateFolder();

  const std::filesystem::path& folder() const { return folder_->path(); }
  pid_t owner() const { return owner_; }

 private:
  FolderHandle base_;
  std::string name_;
  // Held, and so locked, for the object's life.
  std::optional<FolderHandle> folder_;
  pid_t owner_ = 0;
};

// Removes from base every folder named like a private folder that is this user's,
// carries kPrivateFolderMark and is locked by nobody, while holding its lock.
void RemoveLeftoverPrivateFolders(const FolderHandle& base);

}  // namespace CorvantiPellora::Platform::internal
