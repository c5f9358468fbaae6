#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/win32_exception.h"
#include "platform/folder_handle.h"
#include "platform/internal/private_folder.h"

namespace CorvantiPellora::Platform {
namespace {

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

using Missing = FolderHandle::Missing;

// Opened once, with every folder above it and itself out of other users' reach: what
// is made in it is then used by path (the working copies) without another user ever
// moving it. A base that is a link of this user's (a cache moved to another disk) is
// followed.
FolderHandle Base(const std::filesystem::path& base, Missing missing) {
  FolderHandle opened = FolderHandle::OpenThroughSafeFolders(base, missing, 0755, true);
  opened.RequireUnchangeableByOthers();
  return opened;
}

FolderHandle PrivateBase() {
  if (const std::filesystem::path base = FromEnvironment("CORVANTI_TEMP_DIR"); !base.empty()) {
    return Base(base, Missing::kMakeAll);
  }
  // A session folder that is gone, or another user's (after su), is never made or used.
  if (const std::filesystem::path session = FromEnvironment("XDG_RUNTIME_DIR"); !session.empty()) {
    struct stat state {};
    if (::lstat(session.c_str(), &state) == 0 && S_ISDIR(state.st_mode) && state.st_uid == ::geteuid()) {
      try {
        return Base(session, Missing::kFail);
      } catch (const CPCommon::Win32Exception&) {
        // Open to others: on as without one.
      }
    }
  }
  return Base(HomeFolder() / ".cache", Missing::kMakeAll);
}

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
  static std::unique_ptr<internal::PrivateFolder> folder;
  std::lock_guard guard(lock);
  if (!folder || folder->owner() != ::getpid()) folder = std::make_unique<internal::PrivateFolder>(PrivateBase());
  return folder->folder();
}

}  // namespace CorvantiPellora::Platform
