#include "platform/runtime_folder.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/win32_exception.h"
#include "platform/known_folders.h"

namespace CorvantiPellora::Platform {
namespace {

using Missing = FolderHandle::Missing;

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

// Opened once; everything after goes through the descriptor.
FolderHandle OwnFolder(const std::filesystem::path& folder, Missing missing, bool narrow) {
  FolderHandle opened = FolderHandle::OpenThroughSafeFolders(folder, missing, 0700);
  opened.RequireOwn(narrow);
  return opened;
}

// Under the home, which no other user can write to; named after the machine, so that
// a home shared between machines never mixes their sockets.
std::filesystem::path HomeFallback() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0' ||
      std::string_view(host).find('/') != std::string_view::npos) {
    std::strcpy(host, "localhost");
  }
  return HomeFolder() / ".cache" / (std::string("corvanti-run-") + host);
}

// $XDG_RUNTIME_DIR/corvanti while that folder is there and this user's; a session's
// folder that is gone (a multiplexer outliving its log-in) or another user's (after
// su) is passed over without a word, and never made.
std::filesystem::path SessionFolder() {
  const std::filesystem::path base = FromEnvironment("XDG_RUNTIME_DIR");
  struct stat state {};
  if (base.empty() || ::lstat(base.c_str(), &state) != 0 || !S_ISDIR(state.st_mode) ||
      state.st_uid != ::geteuid()) {
    return {};
  }
  return base / "corvanti";
}

std::filesystem::path SharedTempFolder(const std::filesystem::path& sharedTemp) {
  return sharedTemp / ("corvanti-" + std::to_string(::geteuid()));
}

}  // namespace

FolderHandle RuntimeFolder() { return RuntimeFolder("/tmp"); }

FolderHandle RuntimeFolder(const std::filesystem::path& sharedTemp) {
  if (const std::filesystem::path folder = FromEnvironment("CORVANTI_RUNTIME_DIR"); !folder.empty()) {
    return OwnFolder(folder, Missing::kMakeAll, true);
  }
  if (const std::filesystem::path session = SessionFolder(); !session.empty()) {
    try {
      return OwnFolder(session, Missing::kMakeLast, true);
    } catch (const CPCommon::Win32Exception&) {
      // Something planted in the session's folder: on as without one.
    }
  }
  // Once made, the fallback stays this user's choice: a shared folder that another
  // user held and then let go must not split the programs between two folders.
  const std::filesystem::path fallback = HomeFallback();
  try {
    return OwnFolder(fallback, Missing::kFail, true);
  } catch (const CPCommon::Win32Exception&) {
  }
  try {
    return OwnFolder(SharedTempFolder(sharedTemp), Missing::kMakeLast, true);
  } catch (const CPCommon::Win32Exception&) {
    // Taken by another user, or a link or file planted there.
  }
  return OwnFolder(fallback, Missing::kMakeAll, true);
}

std::vector<FolderHandle> RuntimeFolders() { return RuntimeFolders("/tmp"); }

std::vector<FolderHandle> RuntimeFolders(const std::filesystem::path& sharedTemp) {
  std::vector<FolderHandle> folders;
  try {
    folders.push_back(RuntimeFolder(sharedTemp));
  } catch (const CPCommon::Win32Exception&) {
  }
  if (!FromEnvironment("CORVANTI_RUNTIME_DIR").empty()) return folders;
  for (const std::filesystem::path& candidate : {SessionFolder(), SharedTempFolder(sharedTemp), HomeFallback()}) {
    // A folder listed already is not opened again.
    if (candidate.empty() || std::any_of(folders.begin(), folders.end(), [&candidate](const FolderHandle& known) {
          return known.path() == candidate;
        })) {
      continue;
    }
    try {
      folders.push_back(OwnFolder(candidate, Missing::kFail, false));
    } catch (const CPCommon::Win32Exception&) {
    }
  }
  return folders;
}

}  // namespace CorvantiPellora::Platform
