/*
 * Makes this process's private folder inside a base folder and sweeps away those left by processes
 * that died. The constructor first calls RemoveLeftoverPrivateFolders, then makes a randomly named
 * folder with mkdirat, opens it through base's descriptor, locks it, and only then writes the mark
 * file. A folder found with the mark whose lock nobody holds therefore belongs to no live process.
 * The sweep and the destructor both end in RemoveFolder, which empties the folder through
 * descriptors and removes its name only while that name still refers to the folder held open.
 */
#include "platform/internal/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/win32_exception.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/internal/random_name.h"
#include "platform/internal/standard_error.h"

namespace CorvantiPellora::Platform::internal {
namespace {

constexpr std::string_view kPrefix = "corvanti-";
// mkdtemp's own bound on names that are taken.
constexpr int kNameAttempts = 238328;
// Deeper than the working copies' numbered folders ever go.
constexpr int kMaxDepth = 32;

// Errno values travel as the exception's code.
[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

// What mkdtemp makes of "corvanti-XXXXXX".
bool PrivateFolderName(std::string_view name) {
  // The name must be the prefix plus exactly six letters, so "corvanti-1000" already fails on its
  // length.
  if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
  for (const char character : name.substr(kPrefix.size())) {
    // strchr also finds the array's terminating NUL, so an embedded '\0' has to be refused
    // separately.
    if (std::strchr(kRandomNameLetters, character) == nullptr || character == '\0') return false;
  }
  return true;
}

// Everything in an open folder, without following a link anywhere.
void RemoveContents(const FolderHandle& folder, int depth) {
  for (const std::string& name : folder.Names()) {
    struct stat state {};
    // An entry that vanished or cannot be examined is skipped rather than failing the whole
    // removal.
    if (::fstatat(folder.descriptor(), name.c_str(), &state, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(state.st_mode)) {
      if (depth >= kMaxDepth) continue;
      // A subfolder that cannot be opened is skipped, and so is its unlinkat.
      try {
        RemoveContents(folder.OpenInside(name), depth + 1);
      } catch (const CPCommon::Win32Exception&) {
        continue;
      }
      ::unlinkat(folder.descriptor(), name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(folder.descriptor(), name.c_str(), 0);
    }
  }
}

// Removes name from base when it is still the folder that is open.
void RemoveFolder(const FolderHandle& base, const std::string& name, const FolderHandle& folder) {
  RemoveContents(folder, 0);
  struct stat opened {};
  struct stat named {};
  // Device and inode of the open descriptor must equal those the name now refers to. This keeps
  // the removal from taking a different folder put under the same name after this one was opened.
  if (::fstat(folder.descriptor(), &opened) == 0 &&
      ::fstatat(base.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    ::unlinkat(base.descriptor(), name.c_str(), AT_REMOVEDIR);
  }
}

int LockExclusive(int descriptor) {
  int result = 0;
  do {
    // Without LOCK_NB the call waits; a signal interrupting the wait gives EINTR, which is retried
    // rather than taken as a refusal.
    result = ::flock(descriptor, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

void RemoveLeftoverPrivateFolders(const FolderHandle& base) {
  for (const std::string& name : base.Names()) {
    if (!PrivateFolderName(name)) continue;
    std::optional<FolderHandle> folder;
    try {
      folder.emplace(base.OpenInside(name));
    } catch (const CPCommon::Win32Exception&) {
      continue;
    }
    struct stat state {};
    struct stat mark {};
    // Only what carries the mark: a runtime folder named corvanti-<uid> does not.
    if (::fstat(folder->descriptor(), &state) != 0 || state.st_uid != ::geteuid() ||
        ::fstatat(folder->descriptor(), kPrivateFolderMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(mark.st_mode) || mark.st_uid != ::geteuid()) {
      continue;
    }
    // LOCK_NB makes a folder held by a live process refuse at once. When the lock is granted,
    // nobody else holds it, and the folder is removed while this handle keeps it locked.
    if (::flock(folder->descriptor(), LOCK_EX | LOCK_NB) == 0) RemoveFolder(base, name, *folder);
  }
}

PrivateFolder::PrivateFolder(FolderHandle base, FolderLock lock) : base_(std::move(base)) {
  // An empty FolderLock means the default, LockExclusive.
  const FolderLock take = lock ? std::move(lock) : FolderLock(&LockExclusive);
  RemoveLeftoverPrivateFolders(base_);
  int lockError = 0;
  int names = 0;
  // attempt counts only folders that were made. Name collisions (EEXIST) are counted separately in
  // names and retried without using up a lock attempt, up to kNameAttempts.
  for (int attempt = 0; attempt < kLockAttempts;) {
    const std::string name = RandomName(kPrefix);
    if (::mkdirat(base_.descriptor(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST && ++names < kNameAttempts) continue;
      Fail(errno);
    }
    ++attempt;
    std::optional<FolderHandle> opened;
    try {
      opened.emplace(base_.OpenInside(name));
    } catch (const CPCommon::Win32Exception&) {
      ::unlinkat(base_.descriptor(), name.c_str(), AT_REMOVEDIR);
      // The new folder is still empty, so removing it by name undoes the mkdirat before the
      // original exception goes on.
      throw;
    }
    FolderHandle& folder = *opened;
    if (take(folder.descriptor()) != 0) {
      // Never left behind: without its mark no sweep would take it.
      lockError = errno;
      ::unlinkat(base_.descriptor(), name.c_str(), AT_REMOVEDIR);
      continue;
    }
    // The mark comes after the lock: a sweep that sees it finds the folder held.
    const OwnedDescriptor mark(::openat(folder.descriptor(), kPrivateFolderMark,
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // O_EXCL and O_NOFOLLOW refuse an existing file or link of that name. errno is saved before
    // unlinkat can overwrite it.
    if (mark.get() < 0) {
      const int error = errno;
      ::unlinkat(base_.descriptor(), name.c_str(), AT_REMOVEDIR);
      Fail(error);
    }
    // Only here, with lock and mark in place, does the object take the folder; until then folder_
    // stays empty and the destructor does nothing.
    name_ = name;
    folder_.emplace(std::move(folder));
    owner_ = ::getpid();
    return;
  }
  // Reached only after kLockAttempts folders were made and each lock refused; lockError holds the
  // last refusal's errno.
  const std::string text = "no private folder for working copies can be made in " + base_.path().string() +
                           ": its lock is refused (" + std::strerror(lockError) + ")";
  SayOnce(text);
  throw CPCommon::Win32Exception(static_cast<std::uint32_t>(lockError), text);
}

PrivateFolder::~PrivateFolder() {
  if (folder_ && ::getpid() == owner_) RemoveFolder(base_, name_, *folder_);
}

}  // namespace CorvantiPellora::Platform::internal
