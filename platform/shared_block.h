#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/runtime_folder.h"

namespace CorvantiPellora::Platform {

// A block of bytes of fixed size that processes of one user share by name: a 0600
// file in the runtime folder, mapped into each process that holds a handle.
//
// Like a named file mapping, a name lives only while some handle to it lives: every
// handle keeps a shared flock on the file, the last one closed removes the file, and
// a file left behind by processes that died counts as absent (it is removed by the
// next Create or Open). The bytes stay mapped for as long as this object lives, even
// when the name is gone.
//
// Failures throw Win32Exception with an errno value: ENOENT from Open when no block of
// that name exists, EINVAL when the block exists with another size (no byte of it is
// mapped then, so nothing is read past its end), EINVAL or ENAMETOOLONG for an
// unusable name (see RuntimeObjectFile), and whatever the runtime folder, the file or
// mmap report. Move-only; a handle is used by one thread at a time.
class SharedBlock {
 public:
  enum class Access { kRead, kReadWrite };

  // Creates the block `name` of `size` bytes, all zero, or opens it when it exists
  // already (existed() tells which), for reading and writing.
  static SharedBlock Create(std::wstring_view name, std::size_t size,
                            const std::filesystem::path& folder = RuntimeFolder());

  // Opens the existing block `name`, which must have exactly `size` bytes.
  static SharedBlock Open(std::wstring_view name, std::size_t size, Access access,
                          const std::filesystem::path& folder = RuntimeFolder());

  SharedBlock(SharedBlock&& other) noexcept;
  SharedBlock& operator=(SharedBlock&& other) noexcept;
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  // Unmaps the bytes; removes the name when no other handle holds it.
  ~SharedBlock();

  // Whether Create found the block already there; true for Open.
  bool existed() const noexcept { return existed_; }
  std::size_t size() const noexcept { return size_; }

  std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }
  // Precondition: the handle was made for writing (Create, or Open with kReadWrite);
  // a read-only handle throws Win32Exception (EACCES).
  std::span<std::byte> writableBytes();

 private:
  SharedBlock(int descriptor, std::filesystem::path file, std::byte* data, std::size_t size, bool writable,
              bool existed) noexcept;
  void Close() noexcept;

  int descriptor_ = -1;
  std::filesystem::path file_;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  bool writable_ = false;
  bool existed_ = false;
};

}  // namespace CorvantiPellora::Platform
