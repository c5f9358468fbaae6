#include "platform/folder_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "common/win32_exception.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/internal/standard_error.h"

namespace CorvantiPellora::Platform {
namespace {

using internal::OwnedDescriptor;

// As the kernel's own bound on links in one look-up.
constexpr int kMaxLinks = 40;

[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

// Whether group has owner for its one and only member, as its primary group or listed
// in it: a user-private group, whose write bit opens the folder to nobody else.
// Debian's OpenSSH allows such a group where others' writing is refused.
bool OwnersPrivateGroup(uid_t owner, gid_t group) {
  // The account enumeration's state is the process's own.
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::vector<char> buffer(16384);
  struct group groupEntry {};
  struct group* found = nullptr;
  int error = 0;
  while ((error = ::getgrgid_r(group, &groupEntry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return false;
  std::vector<char> ownerBuffer(16384);
  struct passwd ownerEntry {};
  struct passwd* ownerFound = nullptr;
  while ((error = ::getpwuid_r(owner, &ownerEntry, ownerBuffer.data(), ownerBuffer.size(), &ownerFound)) == ERANGE) {
    ownerBuffer.resize(ownerBuffer.size() * 2);
  }
  if (error != 0 || ownerFound == nullptr) return false;
  int members = 0;
  for (char** member = groupEntry.gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, ownerEntry.pw_name) != 0) return false;
    ++members;
  }
  std::vector<char> accountBuffer(16384);
  struct passwd account {};
  struct passwd* next = nullptr;
  bool others = false;
  ::setpwent();
  while (!others) {
    error = ::getpwent_r(&account, accountBuffer.data(), accountBuffer.size(), &next);
    if (error == ERANGE) {
      accountBuffer.resize(accountBuffer.size() * 2);
      continue;
    }
    if (error != 0 || next == nullptr) break;
    if (account.pw_gid != group) continue;
    if (account.pw_uid == owner) {
      ++members;
    } else {
      others = true;
    }
  }
  ::endpwent();
  return !others && members > 0;
}

// Why another user could change what the folder of state holds; empty when nobody
// but root and this user can. The rule OpenSSH applies to the folders above its files,
// with the sticky bit's exception for a shared /tmp.
std::string OthersCanChange(const struct stat& state, const std::filesystem::path& shown) {
  if (state.st_uid != 0 && state.st_uid != ::geteuid()) {
    return shown.string() + " belongs to another user (uid " + std::to_string(state.st_uid) + ")";
  }
  const bool sticky = (state.st_mode & S_ISVTX) != 0;
  if (!sticky && ((state.st_mode & S_IWOTH) != 0 ||
                  ((state.st_mode & S_IWGRP) != 0 && !OwnersPrivateGroup(state.st_uid, state.st_gid)))) {
    return shown.string() + " can be written by other users and has no sticky bit";
  }
  return {};
}

[[noreturn]] void Refuse(const std::filesystem::path& path, const std::string& reason) {
  const std::string text = path.string() + " is not used: " + reason;
  internal::SayOnce(text);
  throw CPCommon::Win32Exception(EACCES, text);
}

std::shared_ptr<const OwnedDescriptor> Own(int descriptor) {
  return std::make_shared<const OwnedDescriptor>(descriptor);
}

}  // namespace

FolderHandle::FolderHandle(std::shared_ptr<const OwnedDescriptor> descriptor, std::filesystem::path path)
    : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

FolderHandle FolderHandle::Open(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted there must not hold the opener; O_DIRECTORY refuses it.
  OwnedDescriptor opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (opened.get() < 0) {
    const int error = errno;
    struct stat state {};
    // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for a link: say which it was.
    if (error == ENOTDIR && ::lstat(path.c_str(), &state) == 0 && S_ISLNK(state.st_mode)) Fail(ELOOP);
    Fail(error);
  }
  FolderHandle folder(Own(opened.release()), path);
  folder.RequireOwn(false);
  return folder;
}

FolderHandle FolderHandle::OpenThroughSafeFolders(const std::filesystem::path& path, Missing missing,
                                                   mode_t lastMode, bool followLastLink) {
  if (!path.is_absolute()) Fail(EINVAL);
  const uid_t self = ::geteuid();
  const auto top = [] {
    OwnedDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) Fail(errno);
    return Own(root.release());
  };
  const auto partsOf = [](const std::filesystem::path& from) {
    std::deque<std::string> parts;
    for (const std::filesystem::path& part : from.relative_path()) {
      if (!part.empty() && part != ".") parts.push_back(part.string());
    }
    return parts;
  };
  std::shared_ptr<const OwnedDescriptor> current = top();
  std::filesystem::path shown = "/";
  std::deque<std::string> rest = partsOf(path);
  if (rest.empty()) Fail(EINVAL);
  struct stat rootState {};
  if (::fstat(current->get(), &rootState) != 0) Fail(errno);
  if (const std::string reason = OthersCanChange(rootState, shown); !reason.empty()) Refuse(path, reason);
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    const bool last = rest.empty();
    struct stat state {};
    if (::fstatat(current->get(), name.c_str(), &state, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || missing == Missing::kFail || (missing == Missing::kMakeLast && !last)) Fail(errno);
      if (::mkdirat(current->get(), name.c_str(), last ? lastMode : 0755) != 0 && errno != EEXIST) Fail(errno);
      if (::fstatat(current->get(), name.c_str(), &state, AT_SYMLINK_NOFOLLOW) != 0) Fail(errno);
    }
    if (S_ISLNK(state.st_mode)) {
      if (last && !followLastLink) Fail(ELOOP);
      // The folder that holds it passed the rule; in a sticky one others may still have
      // planted the link itself.
      if (state.st_uid != 0 && state.st_uid != self) {
        Refuse(path, (shown / name).string() + " is a link of another user (uid " + std::to_string(state.st_uid) +
                         ")");
      }
      if (++links > kMaxLinks) Fail(ELOOP);
      char target[PATH_MAX];
      const ssize_t size = ::readlinkat(current->get(), name.c_str(), target, sizeof target);
      if (size < 0) Fail(errno);
      if (size == 0 || static_cast<std::size_t>(size) >= sizeof target) Fail(ELOOP);
      const std::filesystem::path to(std::string(target, static_cast<std::size_t>(size)));
      const std::deque<std::string> parts = partsOf(to);
      if (parts.empty()) Fail(ELOOP);  // a link to "/" or "." is no folder of its own
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (to.is_absolute()) {
        current = top();
        shown = "/";
      }
      continue;
    }
    if (!S_ISDIR(state.st_mode)) Fail(ENOTDIR);
    OwnedDescriptor next(::openat(current->get(), name.c_str(),
                                  (last ? O_RDONLY | O_NONBLOCK : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) Fail(errno);
    shown /= name;
    if (last) return FolderHandle(Own(next.release()), path);
    // What was opened is judged, not what was looked at before.
    struct stat opened {};
    if (::fstat(next.get(), &opened) != 0) Fail(errno);
    if (const std::string reason = OthersCanChange(opened, shown); !reason.empty()) Refuse(path, reason);
    current = Own(next.release());
  }
  Fail(EINVAL);
}

void FolderHandle::RequireOwn(bool narrow) const {
  struct stat state {};
  if (::fstat(descriptor(), &state) != 0) Fail(errno);
  if (!S_ISDIR(state.st_mode)) Fail(ENOTDIR);
  if (state.st_uid != ::geteuid()) Fail(EACCES);
  // Whatever others planted while it was open is ignored by its readers.
  if (narrow && (state.st_mode & 0077) != 0 && ::fchmod(descriptor(), 0700) != 0) Fail(errno);
}

void FolderHandle::RequireUnchangeableByOthers() const {
  struct stat state {};
  if (::fstat(descriptor(), &state) != 0) Fail(errno);
  if (!S_ISDIR(state.st_mode)) Fail(ENOTDIR);
  if (const std::string reason = OthersCanChange(state, path_); !reason.empty()) Refuse(path_, reason);
}

FolderHandle FolderHandle::OpenInside(std::string_view name) const {
  const std::string text(name);
  OwnedDescriptor opened(
      ::openat(descriptor(), text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (opened.get() < 0) Fail(errno);
  return FolderHandle(Own(opened.release()), path_ / text);
}

std::vector<std::string> FolderHandle::Names() const {
  std::vector<std::string> names;
  const int listed = ::openat(descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int FolderHandle::descriptor() const { return descriptor_->get(); }

std::string FolderHandle::DescriptorPath(std::string_view name) const {
  return "/proc/self/fd/" + std::to_string(descriptor()) + "/" + std::string(name);
}

}  // namespace CorvantiPellora::Platform
