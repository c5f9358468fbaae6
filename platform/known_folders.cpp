#include "platform/known_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/win32_exception.h"

namespace CorvantiPellora::Platform {
namespace {

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

constexpr std::string_view kPrivatePrefix = "corvanti-";

bool OwnFolder(const std::filesystem::path& folder) {
  struct stat state {};
  return ::lstat(folder.c_str(), &state) == 0 && S_ISDIR(state.st_mode) && state.st_uid == ::geteuid();
}

// What mkdtemp makes of "corvanti-XXXXXX".
bool PrivateFolderName(std::string_view name) {
  if (name.size() != kPrivatePrefix.size() + 6 || !name.starts_with(kPrivatePrefix)) return false;
  for (const char character : name.substr(kPrivatePrefix.size())) {
    if (std::isalnum(static_cast<unsigned char>(character)) == 0) return false;
  }
  return true;
}

// Each process holds an exclusive flock on its own folder while it lives; the kernel
// lets it go when the process dies however it dies. A folder nobody holds is a
// leftover, removed while the remover holds it.
void RemoveLeftovers(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> found;
  if (DIR* listing = ::opendir(base.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      if (PrivateFolderName(entry->d_name)) found.push_back(base / entry->d_name);
    }
    ::closedir(listing);
  }
  for (const std::filesystem::path& folder : found) {
    if (!OwnFolder(folder)) continue;
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) continue;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    ::close(descriptor);
  }
}

// The private folder of this process, removed at its exit; a child made by fork
// leaves it to its parent.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::filesystem::path base = FromEnvironment("CORVANTI_TEMP_DIR");
    if (!base.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(base, ignored);
    } else if (base = FromEnvironment("XDG_RUNTIME_DIR"); base.empty() || !OwnFolder(base)) {
      // A session folder that is gone, or another user's (after su), is never made or used.
      base = HomeFolder() / ".cache";
      std::error_code ignored;
      std::filesystem::create_directories(base, ignored);
    }
    RemoveLeftovers(base);
    for (;;) {
      std::string pattern = (base / (std::string(kPrivatePrefix) + "XXXXXX")).string();
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      if (mkdtemp(buffer.data()) == nullptr) {  // mkdtemp creates it 0700
        throw CPCommon::Win32Exception(static_cast<std::uint32_t>(errno));
      }
      const std::filesystem::path folder(buffer.data());
      const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (descriptor < 0) throw CPCommon::Win32Exception(static_cast<std::uint32_t>(errno));
      int result = 0;
      do {
        result = ::flock(descriptor, LOCK_EX);
      } while (result != 0 && errno == EINTR);
      // Another start may have taken the new folder for a leftover before it was held.
      struct stat held {};
      struct stat named {};
      if (result == 0 && ::fstat(descriptor, &held) == 0 && ::lstat(folder.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        folder_ = folder;
        lock_ = descriptor;
        owner_ = ::getpid();
        return;
      }
      ::close(descriptor);
    }
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    if (::getpid() == owner_) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
    ::close(lock_);
  }

  const std::filesystem::path& folder() const { return folder_; }
  pid_t owner() const { return owner_; }

 private:
  std::filesystem::path folder_;
  int lock_ = -1;
  pid_t owner_ = 0;
};

}  // namespace

std::filesystem::path HomeFolder() {
  std::filesystem::path home = FromEnvironment("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path ApplicationDataFolder() {
  std::filesystem::path folder = FromEnvironment("XDG_CONFIG_HOME");
  return folder.empty() ? HomeFolder() / ".config" : folder;
}

std::filesystem::path SettingsFolder() {
  return ApplicationDataFolder() / "Corvanti" / "CorvantiPellora";
}

std::filesystem::path PrivateTempFolder() {
  // Made on first use; a failure is tried again by the next call. A child made by fork
  // makes one of its own, which goes at its own exit.
  static std::mutex lock;
  static std::unique_ptr<PrivateFolder> folder;
  std::lock_guard guard(lock);
  if (!folder || folder->owner() != ::getpid()) folder = std::make_unique<PrivateFolder>();
  return folder->folder();
}

}  // namespace CorvantiPellora::Platform
