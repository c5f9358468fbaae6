#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/win32_exception.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/shared_block_name.h"

namespace CorvantiPellora::Platform {
namespace {

using internal::OwnedDescriptor;

// A name can vanish and come back between two steps when other processes close and
// create it at that moment; a few retries settle that, more would mean a fault.
constexpr int kAttempts = 16;

[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

bool SameFile(int descriptor, const std::filesystem::path& file) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(descriptor, &opened) == 0 && ::lstat(file.c_str(), &named) == 0 &&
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
Claim ClaimExisting(int descriptor, const std::filesystem::path& file) {
  if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: the processes that made it died without closing.
    if (SameFile(descriptor, file)) ::unlink(file.c_str());
    return Claim::kLeftOver;
  }
  if (errno != EWOULDBLOCK && errno != EINTR) Fail(errno);
  Lock(descriptor, LOCK_SH);
  return SameFile(descriptor, file) ? Claim::kHeld : Claim::kGone;
}

// A new file of `size` zero bytes, already held, under the name `file`; -1 when
// another process made that name first.
int CreateNew(const std::filesystem::path& file, std::size_t size) {
  // The file is made whole under a temporary name and then linked, so an opener never
  // sees it shorter than it will be.
  std::string temporary = (file.parent_path() / "tmp.block.XXXXXX").string();
  OwnedDescriptor descriptor(::mkostemp(temporary.data(), O_CLOEXEC));
  if (descriptor.get() < 0) Fail(errno);
  int error = 0;
  if (::fchmod(descriptor.get(), 0600) != 0 || ::ftruncate(descriptor.get(), static_cast<off_t>(size)) != 0 ||
      ::flock(descriptor.get(), LOCK_SH) != 0 || ::link(temporary.c_str(), file.c_str()) != 0) {
    error = errno;
  }
  ::unlink(temporary.c_str());
  if (error == EEXIST) return -1;
  if (error != 0) Fail(error);
  return descriptor.release();
}

std::byte* Map(int descriptor, std::size_t size, bool writable) {
  struct stat state {};
  if (::fstat(descriptor, &state) != 0) Fail(errno);
  if (!S_ISREG(state.st_mode) || state.st_size < 0 || static_cast<std::uintmax_t>(state.st_size) != size) {
    Fail(EINVAL);
  }
  void* data = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, descriptor, 0);
  if (data == MAP_FAILED) Fail(errno);
  return static_cast<std::byte*>(data);
}

}  // namespace

SharedBlock SharedBlock::Create(std::wstring_view name, std::size_t size, const std::filesystem::path& folder) {
  if (size == 0) Fail(EINVAL);
  const std::filesystem::path file = RuntimeObjectFile(folder, "block.", name);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int opened = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const bool existed = opened >= 0;
    if (!existed) {
      if (errno != ENOENT) Fail(errno);
      opened = CreateNew(file, size);
      if (opened < 0) continue;
    }
    OwnedDescriptor descriptor(opened);
    if (existed && ClaimExisting(descriptor.get(), file) != Claim::kHeld) continue;
    std::byte* data = Map(descriptor.get(), size, true);
    return SharedBlock(descriptor.release(), file, data, size, true, existed);
  }
  Fail(EAGAIN);
}

SharedBlock SharedBlock::Open(std::wstring_view name, std::size_t size, Access access,
                              const std::filesystem::path& folder) {
  if (size == 0) Fail(EINVAL);
  const std::filesystem::path file = RuntimeObjectFile(folder, "block.", name);
  const bool writable = access == Access::kReadWrite;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    OwnedDescriptor descriptor(::open(file.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC));
    if (descriptor.get() < 0) Fail(errno);
    const Claim claim = ClaimExisting(descriptor.get(), file);
    if (claim == Claim::kLeftOver) Fail(ENOENT);
    if (claim == Claim::kGone) continue;
    std::byte* data = Map(descriptor.get(), size, writable);
    return SharedBlock(descriptor.release(), file, data, size, writable, true);
  }
  Fail(EAGAIN);
}

SharedBlock::SharedBlock(int descriptor, std::filesystem::path file, std::byte* data, std::size_t size,
                         bool writable, bool existed) noexcept
    : descriptor_(descriptor),
      file_(std::move(file)),
      data_(data),
      size_(size),
      writable_(writable),
      existed_(existed) {}

SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      file_(std::move(other.file_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      writable_(other.writable_),
      existed_(other.existed_) {}

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    file_ = std::move(other.file_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
    existed_ = other.existed_;
  }
  return *this;
}

SharedBlock::~SharedBlock() { Close(); }

std::span<std::byte> SharedBlock::writableBytes() {
  if (!writable_) Fail(EACCES);
  return {data_, size_};
}

void SharedBlock::Close() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  if (descriptor_ < 0) return;
  // Only the last holder gets the exclusive lock; it takes the name with it.
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0 && SameFile(descriptor_, file_)) ::unlink(file_.c_str());
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace CorvantiPellora::Platform
