#pragma once

#include <filesystem>
#include <string_view>

#include "platform/folder_handle.h"

namespace CorvantiPellora::Platform {

// A lock that processes of one user share by name, made with initial ownership: an
// exclusive flock on a 0600 lock file in the runtime folder.
//
// The name exists while a live handle owns it. Create either takes ownership (the name
// did not exist) or finds the name owned by another handle, of this process or
// another, and then owns nothing (existed() is true). The kernel drops the lock of a
// process that dies, so a lock file left behind counts as not existing. The lock file
// itself stays: removing it would let two processes lock two different files.
//
// The lock file is reached through the folder's descriptor only (FolderHandle); the
// overload with a path opens that folder once (FolderHandle::Open), the one without
// takes the runtime folder. Failures throw Win32Exception with an errno value (the
// folder, the name as RuntimeObjectFile checks it, the lock file). Anything at the name but a regular
// file of this user fails the call at once, without waiting on it or locking it:
// ELOOP for a link, EINVAL for a FIFO or folder (EISDIR may come first), EACCES for
// another user's file. Move-only.
class NamedLock {
 public:
  static NamedLock Create(std::wstring_view name);
  static NamedLock Create(std::wstring_view name, const std::filesystem::path& folder);
  static NamedLock Create(std::wstring_view name, const FolderHandle& folder);

  NamedLock(NamedLock&& other) noexcept;
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  // Releases ownership, if held.
  ~NamedLock();

  // Whether another live handle owned the name when Create ran.
  bool existed() const noexcept { return existed_; }
  bool owned() const noexcept { return descriptor_ >= 0; }

 private:
  NamedLock(int descriptor, bool existed) noexcept : descriptor_(descriptor), existed_(existed) {}

  // The lock file, open and locked, while owned; -1 otherwise.
  int descriptor_ = -1;
  bool existed_ = false;
};

}  // namespace CorvantiPellora::Platform
