#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/win32_exception.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/internal/random_name.h"
#include "platform/runtime_folder.h"
#include "platform/shared_block_name.h"

namespace CorvantiPellora::Platform {
namespace {

using internal::OwnedDescriptor;

// A name can vanish and come back between two steps when other processes close and
// create it at that moment; a few retries settle that, more would mean a fault.
constexpr int kAttempts = 16;

[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

bool SameFile(int descriptor, const FolderHandle& folder, const std::string& file) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(descriptor, &opened) == 0 &&
         ::fstatat(folder.descriptor(), file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void Lock(int descriptor, int operation) {
  while (::flock(descriptor, operation) != 0) {
    if (errno != EINTR) Fail(errno);
  }
}

enum class Claim { kHeld, kLeftOver, kGone };

// Joins the holders of an existing file. Whoever removes the name holds the
// exclusive lock while doing so, so the name cannot change while we hold it.
Claim ClaimExisting(int descriptor, const FolderHandle& folder, const std::string& file) {
  if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: the processes that made it died without closing.
    if (SameFile(descriptor, folder, file)) ::unlinkat(folder.descriptor(), file.c_str(), 0);
    return Claim::kLeftOver;
  }
  if (errno != EWOULDBLOCK && errno != EINTR) Fail(errno);
  Lock(descriptor, LOCK_SH);
  return SameFile(descriptor, folder, file) ? Claim::kHeld : Claim::kGone;
}


// A new file of `size` zero bytes, already held, under the name `file`; -1 when
// another process made that name first.
int CreateNew(const FolderHandle& folder, const std::string& file, std::size_t size) {
  // The file is made whole under a temporary name and then linked, so an opener never
  // sees it shorter than it will be.
  std::string temporary;
  int made = -1;
  for (int attempt = 0; attempt < kAttempts && made < 0; ++attempt) {
    temporary = internal::RandomName("tmp.block.");
    made = ::openat(folder.descriptor(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0 && errno != EEXIST) Fail(errno);
  }
  if (made < 0) Fail(EEXIST);
  OwnedDescriptor descriptor(made);
  int error = 0;
  if (::fchmod(descriptor.get(), 0600) != 0 || ::ftruncate(descriptor.get(), static_cast<off_t>(size)) != 0 ||
      ::flock(descriptor.get(), LOCK_SH) != 0 ||
      ::linkat(folder.descriptor(), temporary.c_str(), folder.descriptor(), file.c_str(), 0) != 0) {
    error = errno;
  }
  ::unlinkat(folder.descriptor(), temporary.c_str(), 0);
  if (error == EEXIST) return -1;
  if (error != 0) Fail(error);
  return descriptor.release();
}

// The name must be a regular file of this user; checked before anything else is
// done with the descriptor.
void CheckObject(int descriptor) {
  struct stat state {};
  if (::fstat(descriptor, &state) != 0) Fail(errno);
  if (!S_ISREG(state.st_mode)) Fail(EINVAL);
  if (state.st_uid != ::geteuid()) Fail(EACCES);
}

void CheckFileSize(int descriptor, std::size_t size) {
  struct stat state {};
  if (::fstat(descriptor, &state) != 0) Fail(errno);
  if (state.st_size < 0 || static_cast<std::uintmax_t>(state.st_size) != size) Fail(EINVAL);
}

// Opens an existing name without blocking (a FIFO) and without following a link.
int OpenExisting(const FolderHandle& folder, const std::string& file, bool writable) {
  return ::openat(folder.descriptor(), file.c_str(),
                  (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

SharedBlock SharedBlock::Create(std::wstring_view name, std::size_t size) {
  return Create(name, size, RuntimeFolder());
}

SharedBlock SharedBlock::Create(std::wstring_view name, std::size_t size, const std::filesystem::path& folder) {
  return Create(name, size, FolderHandle::Open(folder));
}

SharedBlock SharedBlock::Create(std::wstring_view name, std::size_t size, const FolderHandle& folder) {
  if (size == 0) Fail(EINVAL);
  const std::string file = RuntimeObjectName("block.", name);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int opened = OpenExisting(folder, file, true);
    const bool existed = opened >= 0;
    if (!existed) {
      if (errno != ENOENT) Fail(errno);
      opened = CreateNew(folder, file, size);
      if (opened < 0) continue;
    }
    OwnedDescriptor descriptor(opened);
    if (existed) {
      CheckObject(descriptor.get());
      if (ClaimExisting(descriptor.get(), folder, file) != Claim::kHeld) continue;
    }
    CheckFileSize(descriptor.get(), size);
    return SharedBlock(descriptor.release(), folder, file, size, true, existed);
  }
  Fail(EAGAIN);
}

SharedBlock SharedBlock::Open(std::wstring_view name, std::size_t size, Access access) {
  return Open(name, size, access, RuntimeFolder());
}

SharedBlock SharedBlock::Open(std::wstring_view name, std::size_t size, Access access,
                              const std::filesystem::path& folder) {
  return Open(name, size, access, FolderHandle::Open(folder));
}

SharedBlock SharedBlock::Open(std::wstring_view name, std::size_t size, Access access, const FolderHandle& folder) {
  if (size == 0) Fail(EINVAL);
  const std::string file = RuntimeObjectName("block.", name);
  const bool writable = access == Access::kReadWrite;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    OwnedDescriptor descriptor(OpenExisting(folder, file, writable));
    if (descriptor.get() < 0) Fail(errno);
    CheckObject(descriptor.get());
    const Claim claim = ClaimExisting(descriptor.get(), folder, file);
    if (claim == Claim::kLeftOver) Fail(ENOENT);
    if (claim == Claim::kGone) continue;
    CheckFileSize(descriptor.get(), size);
    return SharedBlock(descriptor.release(), folder, file, size, writable, true);
  }
  Fail(EAGAIN);
}

SharedBlock::SharedBlock(int descriptor, FolderHandle folder, std::string file, std::size_t size, bool writable,
                         bool existed) noexcept
    : descriptor_(descriptor),
      folder_(std::move(folder)),
      file_(std::move(file)),
      size_(size),
      writable_(writable),
      existed_(existed) {}

SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      size_(std::exchange(other.size_, 0)),
      writable_(other.writable_),
      existed_(other.existed_) {}

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
    existed_ = other.existed_;
  }
  return *this;
}

SharedBlock::~SharedBlock() { Close(); }

void SharedBlock::CheckSize() const { CheckFileSize(descriptor_, size_); }

std::vector<std::byte> SharedBlock::bytes() const {
  CheckSize();
  std::vector<std::byte> content(size_);
  for (std::size_t done = 0; done < size_;) {
    const ssize_t count = ::pread(descriptor_, content.data() + done, size_ - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail(errno);
    // Cut short since the check.
    if (count == 0) Fail(EINVAL);
    done += static_cast<std::size_t>(count);
  }
  return content;
}

void SharedBlock::Write(std::size_t offset, std::span<const std::byte> data) {
  if (!writable_) Fail(EACCES);
  if (offset > size_ || data.size() > size_ - offset) Fail(EINVAL);
  CheckSize();
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t count =
        ::pwrite(descriptor_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail(errno);
    done += static_cast<std::size_t>(count);
  }
}

void SharedBlock::Close() noexcept {
  if (descriptor_ < 0) return;
  // Only the last holder gets the exclusive lock; it takes the name with it.
  if (folder_ && ::flock(descriptor_, LOCK_EX | LOCK_NB) == 0 && SameFile(descriptor_, *folder_, file_)) {
    ::unlinkat(folder_->descriptor(), file_.c_str(), 0);
  }
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace CorvantiPellora::Platform
