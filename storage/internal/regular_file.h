#pragma once

#include <cstdint>
#include <filesystem>

namespace CorvantiPellora::StorageLib::internal {

// A descriptor of a regular file opened for reading, or none (-1). The name is
// opened first and the check made on what was opened, so a name that is swapped
// after a check cannot bring in something else; the open never blocks (a FIFO or a
// device behind the name is opened non-blocking, without becoming the controlling
// terminal, and refused). Links are followed: a link to a document is a document.
class RegularFile {
 public:
  explicit RegularFile(const std::filesystem::path& path);
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  bool IsOpen() const noexcept { return descriptor_ >= 0; }
  // The size when it was opened; 0 when not open.
  std::uint64_t Size() const noexcept { return size_; }
  // Hands the descriptor over (the caller closes it); -1 when not open.
  int Release() noexcept;

 private:
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace CorvantiPellora::StorageLib::internal
