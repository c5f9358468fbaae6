#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "common/win32_exception.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/runtime_folder.h"
#include "platform/shared_block_name.h"

namespace CorvantiPellora::Platform {
namespace {

[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

// Whatever else sits at the name (a FIFO, a link, a folder, another user's file) is
// neither waited on nor locked.
void CheckObject(int descriptor) {
  struct stat state {};
  if (::fstat(descriptor, &state) != 0) Fail(errno);
  if (!S_ISREG(state.st_mode)) Fail(EINVAL);
  if (state.st_uid != ::geteuid()) Fail(EACCES);
}

}  // namespace

NamedLock NamedLock::Create(std::wstring_view name) { return Create(name, RuntimeFolder()); }

NamedLock NamedLock::Create(std::wstring_view name, const std::filesystem::path& folder) {
  return Create(name, FolderHandle::Open(folder));
}

NamedLock NamedLock::Create(std::wstring_view name, const FolderHandle& folder) {
  const std::string file = RuntimeObjectName("lock.", name);
  for (;;) {
    internal::OwnedDescriptor descriptor(::openat(folder.descriptor(), file.c_str(),
                                                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                                                  0600));
    if (descriptor.get() < 0) Fail(errno);
    CheckObject(descriptor.get());
    int result = 0;
    do {
      result = ::flock(descriptor.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      if (errno == EWOULDBLOCK) return NamedLock(-1, true);
      Fail(errno);
    }
    // A file removed or replaced after it was opened names the lock no longer: a later
    // Create would lock the new one beside this handle. Locked, it is still the name's.
    struct stat opened {};
    struct stat named {};
    if (::fstat(descriptor.get(), &opened) != 0) Fail(errno);
    if (::fstatat(folder.descriptor(), file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      return NamedLock(descriptor.release(), false);
    }
  }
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
