#include "common/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace CorvantiPellora::CPCommon {
namespace {

constexpr std::size_t kRandomLength = 6;  // what mkostemp fills in
// A cleaner that removes our temporary between its creation and its lock makes us
// start over; more than a few rounds means something else is going on.
constexpr int kCreateAttempts = 8;

std::error_code LastError() { return std::error_code(errno, std::system_category()); }

std::filesystem::path FolderOf(const std::filesystem::path& target) {
  return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

bool IsTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kRandomLength || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// A temporary is stale when nobody holds its lock: its writer has ended without
// renaming it (a writer always removes its temporary on failure).
void RemoveStaleTemporaries(const std::filesystem::path& target) {
  const std::string prefix = ReplacementTemporaryPrefix(target);
  std::error_code error;
  std::filesystem::directory_iterator entries(FolderOf(target), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path path = entries->path();
    if (!IsTemporaryName(path.filename().string(), prefix)) continue;
    const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    struct stat opened{};
    struct stat named{};
    // The name must still be the file that was locked, not one made since.
    if (::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(file);
  }
}

// Creates and locks a new temporary beside target. Returns its descriptor and
// name, or -1 with errno set.
int CreateLockedTemporary(const std::filesystem::path& target, std::string& name) {
  const std::string pattern = (FolderOf(target) / ReplacementTemporaryPrefix(target)).string() + "XXXXXX";
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int file = ::mkostemp(buffer.data(), O_CLOEXEC);  // mode 0600
    if (file < 0) return -1;
    struct stat state{};
    if (::flock(file, LOCK_EX) != 0 || ::fstat(file, &state) != 0) {
      const int error = errno;
      ::unlink(buffer.data());
      ::close(file);
      errno = error;
      return -1;
    }
    if (state.st_nlink > 0) {
      name.assign(buffer.data());
      return file;
    }
    // Another writer's cleaning took it before the lock did.
    ::close(file);
  }
  errno = EAGAIN;
  return -1;
}

std::error_code WriteAll(int file, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(file, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void SyncFolder(const std::filesystem::path& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

std::string ReplacementTemporaryPrefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".partial-";
}

std::error_code ReplaceFileContent(const std::filesystem::path& target, std::string_view content,
                                   const std::function<std::error_code()>& beforeRename, unsigned int mode) {
  RemoveStaleTemporaries(target);
  std::string temporary;
  const int file = CreateLockedTemporary(target, temporary);
  if (file < 0) return LastError();

  std::error_code error;
  // Before the rename: a chmod after it would show other users a 0600 file meanwhile.
  if ((mode & ~07777u) != 0) error = std::make_error_code(std::errc::invalid_argument);
  if (!error && (mode & 07777u) != 0600 && ::fchmod(file, static_cast<mode_t>(mode)) != 0) error = LastError();
  if (!error) error = WriteAll(file, content);
  if (!error && ::fsync(file) != 0) error = LastError();
  if (!error && beforeRename) {
    try {
      error = beforeRename();
    } catch (...) {
      ::unlink(temporary.c_str());
      ::close(file);
      throw;
    }
  }
  // The lock is held across the rename, so no cleaner takes the temporary first.
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = LastError();
  if (error) ::unlink(temporary.c_str());
  ::close(file);  // the data was flushed already
  if (!error) SyncFolder(FolderOf(target));
  return error;
}

}  // namespace CorvantiPellora::CPCommon
