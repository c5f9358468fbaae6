#include "platform/internal/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "common/win32_exception.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/internal/standard_error.h"

namespace CorvantiPellora::Platform::internal {
namespace {

constexpr std::string_view kPrefix = "corvanti-";
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// mkdtemp's own bound on names that are taken.
constexpr int kNameAttempts = 238328;
// Deeper than the working copies' numbered folders ever go.
constexpr int kMaxDepth = 32;

[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

// What mkdtemp makes of "corvanti-XXXXXX".
bool PrivateFolderName(std::string_view name) {
  if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
  for (const char character : name.substr(kPrefix.size())) {
    if (std::strchr(kLetters, character) == nullptr || character == '\0') return false;
  }
  return true;
}

std::string NewName() {
  std::uint64_t bits = 0;
  if (::getentropy(&bits, sizeof bits) != 0) Fail(errno);
  std::string name(kPrefix);
  for (int i = 0; i < 6; ++i, bits /= 62) name += kLetters[bits % 62];
  return name;
}

// The names in an open folder but "." and "..", read through a descriptor of its own.
std::vector<std::string> Names(int folder) {
  std::vector<std::string> names;
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Everything in an open folder, without following a link anywhere.
void RemoveContents(int folder, int depth) {
  for (const std::string& name : Names(folder)) {
    struct stat state {};
    if (::fstatat(folder, name.c_str(), &state, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(state.st_mode)) {
      if (depth >= kMaxDepth) continue;
      const OwnedDescriptor inner(
          ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (inner.get() < 0) continue;
      RemoveContents(inner.get(), depth + 1);
      ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(folder, name.c_str(), 0);
    }
  }
}

// Removes name from base when it is still the folder open at folder.
void RemoveFolder(const FolderHandle& base, const std::string& name, int folder) {
  RemoveContents(folder, 0);
  struct stat opened {};
  struct stat named {};
  if (::fstat(folder, &opened) == 0 &&
      ::fstatat(base.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    ::unlinkat(base.descriptor(), name.c_str(), AT_REMOVEDIR);
  }
}

int LockExclusive(int descriptor) {
  int result = 0;
  do {
    result = ::flock(descriptor, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

void RemoveLeftoverPrivateFolders(const FolderHandle& base) {
  for (const std::string& name : Names(base.descriptor())) {
    if (!PrivateFolderName(name)) continue;
    const OwnedDescriptor folder(
        ::openat(base.descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (folder.get() < 0) continue;
    struct stat state {};
    struct stat mark {};
    // Only what carries the mark: a runtime folder named corvanti-<uid> does not.
    if (::fstat(folder.get(), &state) != 0 || state.st_uid != ::geteuid() ||
        ::fstatat(folder.get(), kPrivateFolderMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(mark.st_mode) ||
        mark.st_uid != ::geteuid()) {
      continue;
    }
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) RemoveFolder(base, name, folder.get());
  }
}

PrivateFolder::PrivateFolder(FolderHandle base, FolderLock lock) : base_(std::move(base)) {
  const FolderLock take = lock ? std::move(lock) : FolderLock(&LockExclusive);
  RemoveLeftoverPrivateFolders(base_);
  int lockError = 0;
  int names = 0;
  for (int attempt = 0; attempt < kLockAttempts;) {
    const std::string name = NewName();
    if (::mkdirat(base_.descriptor(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST && ++names < kNameAttempts) continue;
      Fail(errno);
    }
    ++attempt;
    OwnedDescriptor folder(
        ::openat(base_.descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (folder.get() < 0) Fail(errno);
    if (take(folder.get()) != 0) {
      // Never left behind: without its mark no sweep would take it.
      lockError = errno;
      ::unlinkat(base_.descriptor(), name.c_str(), AT_REMOVEDIR);
      continue;
    }
    // The mark comes after the lock: a sweep that sees it finds the folder held.
    const OwnedDescriptor mark(::openat(folder.get(), kPrivateFolderMark,
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (mark.get() < 0) {
      const int error = errno;
      ::unlinkat(base_.descriptor(), name.c_str(), AT_REMOVEDIR);
      Fail(error);
    }
    name_ = name;
    folder_ = base_.path() / name;
    descriptor_ = folder.release();
    owner_ = ::getpid();
    return;
  }
  const std::string text = "no private folder for working copies can be made in " + base_.path().string() +
                           ": its lock is refused (" + std::strerror(lockError) + ")";
  SayOnce(text);
  throw CPCommon::Win32Exception(static_cast<std::uint32_t>(lockError), text);
}

PrivateFolder::~PrivateFolder() {
  if (::getpid() == owner_) RemoveFolder(base_, name_, descriptor_);
  ::close(descriptor_);
}

}  // namespace CorvantiPellora::Platform::internal
