#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CorvantiPellora::Platform {

namespace internal {
class OwnedDescriptor;
}

// A folder opened once (O_DIRECTORY | O_NOFOLLOW) and from then on reached only
// through its descriptor: whatever is done inside it (openat, unlinkat, renameat,
// fstatat without following links, a socket bound or reached through
// DescriptorPath) stays in the folder that was opened, even when another user swaps
// its name for a link or another folder afterwards. Copies share the descriptor,
// which closes with the last of them. path() is the name it was opened by, for
// messages and for the addresses peers are given; it is never used again here.
class FolderHandle {
 public:
  enum class Missing { kFail, kMakeLast, kMakeAll };

  // path, which must be a folder of this user and not a link; the caller vouches for
  // the folders above it. Throws Win32Exception: ELOOP for a link, ENOTDIR for
  // anything else not a folder, EACCES for another user's folder, and open's errors
  // (ENOENT when missing).
  static FolderHandle Open(const std::filesystem::path& path);

  // path (absolute) reached from "/" one folder at a time, each through the one
  // before it, where every folder above path must be one that no other user can
  // change: owned by root or this user, and writable by others only with the sticky
  // bit (as /tmp). A link on the way is followed only when it lies in such a folder
  // and belongs to root or this user; path itself may be a link only when
  // followLastLink. Missing folders are made as asked: path itself with lastMode,
  // those above it 0755. path itself is not checked: the caller decides (RequireOwn,
  // RequireUnchangeableByOthers). Throws Win32Exception: EACCES with a text that names
  // the folder and the reason when one above path fails the rule (said on standard
  // error too, once per process for each text), ELOOP for a link not followed or too
  // many links, ENOTDIR, EINVAL for a relative path, and the system's errors
  // (ENOENT for a folder missing with kFail).
  static FolderHandle OpenThroughSafeFolders(const std::filesystem::path& path, Missing missing,
                                             mode_t lastMode = 0700, bool followLastLink = false);

  // Throws EACCES (another user's) unless the folder is this user's; with narrow, one
  // that others may enter or write is made 0700 through the descriptor.
  void RequireOwn(bool narrow) const;
  // Throws EACCES, with the reason as text, when another user could change what the
  // folder holds: it belongs to neither root nor this user, or others may write it
  // and it has no sticky bit.
  void RequireUnchangeableByOthers() const;

  // The folder name inside this one, opened the same way (O_DIRECTORY | O_NOFOLLOW)
  // through this descriptor and not checked further. Throws Win32Exception: ENOTDIR
  // (a link included) and openat's errors.
  FolderHandle OpenInside(std::string_view name) const;
  // The names of what the folder holds but "." and "..", read through a descriptor of
  // their own, so the shared one's position is left alone; empty when it cannot be read.
  std::vector<std::string> Names() const;

  int descriptor() const;
  const std::filesystem::path& path() const { return path_; }
  // "/proc/self/fd/<descriptor>/<name>": name inside this folder for calls that take
  // only a path (bind, connect). The kernel resolves the descriptor's link to the
  // folder itself, not to what its path names now.
  std::string DescriptorPath(std::string_view name) const;

 private:
  FolderHandle(std::shared_ptr<const internal::OwnedDescriptor> descriptor, std::filesystem::path path);

  std::shared_ptr<const internal::OwnedDescriptor> descriptor_;
  std::filesystem::path path_;
};

}  // namespace CorvantiPellora::Platform
