#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_handle.h"

namespace CorvantiPellora::Platform {

// A block of bytes of fixed size that processes of one user share by name: a 0600
// file in the runtime folder, which each handle reads and writes with pread and pwrite
// on its descriptor. It is never mapped: a file that another process cuts short can
// make a call fail, never raise a signal.
//
// Like a named file mapping, a name lives only while some handle to it lives: every
// handle keeps a shared flock on the file, the last one closed removes the file, and
// a file left behind by processes that died counts as absent (it is removed by the
// next Create or Open).
//
// The name is opened without blocking and without following a link, and must be a
// regular file of the user's own: a FIFO, a folder or a link there fails the call at
// once. The file is reached through the folder's descriptor only (FolderHandle), kept
// for the handle's life; the overloads with a path open that folder once
// (FolderHandle::Open), those without take the runtime folder.
//
// Failures throw Win32Exception with an errno value: ENOENT from Open when no block of
// that name exists, EINVAL when the block exists with another size or is not a regular
// file (also from bytes() and Write when it no longer has its size; nothing is read or
// written past its end), EACCES when another user owns it, ELOOP for a link, EINVAL or
// ENAMETOOLONG for an unusable name (see RuntimeObjectFile), and whatever the runtime
// folder or the file report. Move-only; a handle is used by one thread at a time.
class SharedBlock {
 public:
  enum class Access { kRead, kReadWrite };

  // Creates the block `name` of `size` bytes, all zero, or opens it when it exists
  // already (existed() tells which), for reading and writing.
  static SharedBlock Create(std::wstring_view name, std::size_t size);
  static SharedBlock Create(std::wstring_view name, std::size_t size, const std::filesystem::path& folder);
  static SharedBlock Create(std::wstring_view name, std::size_t size, const FolderHandle& folder);

  // Opens the existing block `name`, which must have exactly `size` bytes.
  static SharedBlock Open(std::wstring_view name, std::size_t size, Access access);
  static SharedBlock Open(std::wstring_view name, std::size_t size, Access access,
                          const std::filesystem::path& folder);
  static SharedBlock Open(std::wstring_view name, std::size_t size, Access access, const FolderHandle& folder);

  SharedBlock(SharedBlock&& other) noexcept;
  SharedBlock& operator=(SharedBlock&& other) noexcept;
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  // Unmaps the bytes; removes the name when no other handle holds it.
  ~SharedBlock();

  // Whether Create found the block already there; true for Open.
  bool existed() const noexcept { return existed_; }
  std::size_t size() const noexcept { return size_; }

  // The block's bytes as they are now, read anew at each call.
  std::vector<std::byte> bytes() const;
  // Writes data at offset; nothing is written when it would pass the block's end.
  // Precondition: the handle was made for writing (Create, or Open with kReadWrite);
  // a read-only handle throws Win32Exception (EACCES).
  void Write(std::size_t offset, std::span<const std::byte> data);

 private:
  SharedBlock(int descriptor, FolderHandle folder, std::string file, std::size_t size, bool writable,
              bool existed) noexcept;
  // Fails unless the file still has size_ bytes.
  void CheckSize() const;
  void Close() noexcept;

  int descriptor_ = -1;
  // The folder and the name in it, for the last holder's removal of the name.
  std::optional<FolderHandle> folder_;
  std::string file_;
  std::size_t size_ = 0;
  bool writable_ = false;
  bool existed_ = false;
};

}  // namespace CorvantiPellora::Platform
