#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "common/win32_exception.h"
#include "platform/shared_block_name.h"

namespace CorvantiPellora::Platform {

NamedLock NamedLock::Create(std::wstring_view name, const std::filesystem::path& folder) {
  const std::filesystem::path file = RuntimeObjectFile(folder, "lock.", name);
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) throw CPCommon::Win32Exception(static_cast<std::uint32_t>(errno));
  int result = 0;
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return NamedLock(descriptor, false);
  const int error = errno;
  ::close(descriptor);
  if (error == EWOULDBLOCK) return NamedLock(-1, true);
  throw CPCommon::Win32Exception(static_cast<std::uint32_t>(error));
}

NamedLock::NamedLock(NamedLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), existed_(other.existed_) {}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    existed_ = other.existed_;
  }
  return *this;
}

// Closing the only descriptor of the open file releases the flock.
NamedLock::~NamedLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace CorvantiPellora::Platform
