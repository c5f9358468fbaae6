/*
 * Opens a path read-only and keeps the descriptor only when fstat on that same descriptor reports
 * a regular file, recording its size. Otherwise the object stays not open. Release hands the
 * descriptor out, and the destructor closes only a descriptor that was not released.
 */
#include "storage/internal/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CorvantiPellora::StorageLib::internal {

RegularFile::RegularFile(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return;
  struct stat state {};
  if (::fstat(descriptor, &state) != 0 || !S_ISREG(state.st_mode)) {
    ::close(descriptor);
    return;
  }
  // Reads of a regular file never wait anyway; the readers expect a plain descriptor.
  const int flags = ::fcntl(descriptor, F_GETFL);
  // If F_GETFL fails, the descriptor is kept with O_NONBLOCK still set.
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  descriptor_ = descriptor;
  size_ = static_cast<std::uint64_t>(state.st_size);
}

RegularFile::~RegularFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

int RegularFile::Release() noexcept {
  const int descriptor = descriptor_;
  // Setting -1 stops the destructor from closing a descriptor the caller now owns.
  descriptor_ = -1;
  return descriptor;
}

}  // namespace CorvantiPellora::StorageLib::internal
