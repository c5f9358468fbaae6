#include "platform/runtime_folder.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "common/win32_exception.h"
#include "platform/known_folders.h"

namespace CorvantiPellora::Platform {
namespace {

[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

// lstat, never stat: a link to a folder of the user's own choosing must not pass.
// 0 when folder is a real folder of this user; the reason otherwise.
int OwnFolderProblem(const std::filesystem::path& folder) {
  struct stat state {};
  if (::lstat(folder.c_str(), &state) != 0) return errno;
  if (S_ISLNK(state.st_mode)) return ELOOP;
  if (!S_ISDIR(state.st_mode)) return ENOTDIR;
  if (state.st_uid != ::geteuid()) return EACCES;
  return 0;
}

void CheckOwnFolder(const std::filesystem::path& folder) {
  if (const int problem = OwnFolderProblem(folder)) Fail(problem);
  struct stat state {};
  if (::lstat(folder.c_str(), &state) != 0) Fail(errno);
  // Whatever others planted while it was open is ignored by its readers.
  if ((state.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) Fail(errno);
}

// mkdir fails on anything already there, a link included; the check decides.
void MakeOwnFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail(errno);
  CheckOwnFolder(folder);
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
// su) is passed over.
std::filesystem::path SessionFolder() {
  const std::filesystem::path base = FromEnvironment("XDG_RUNTIME_DIR");
  if (base.empty() || OwnFolderProblem(base) != 0) return {};
  return base / "corvanti";
}

std::filesystem::path SharedTempFolder(const std::filesystem::path& sharedTemp) {
  return sharedTemp / ("corvanti-" + std::to_string(::geteuid()));
}

}  // namespace

std::filesystem::path RuntimeFolder() { return RuntimeFolder("/tmp"); }

std::filesystem::path RuntimeFolder(const std::filesystem::path& sharedTemp) {
  if (std::filesystem::path folder = FromEnvironment("CORVANTI_RUNTIME_DIR"); !folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    MakeOwnFolder(folder);
    return folder;
  }
  if (const std::filesystem::path session = SessionFolder(); !session.empty()) {
    try {
      MakeOwnFolder(session);
      return session;
    } catch (const CPCommon::Win32Exception&) {
      // Something planted in the session's folder: on as without one.
    }
  }
  // Once made, the fallback stays this user's choice: a shared folder that another
  // user held and then let go must not split the programs between two folders.
  const std::filesystem::path fallback = HomeFallback();
  if (OwnFolderProblem(fallback) == 0) {
    CheckOwnFolder(fallback);
    return fallback;
  }
  const std::filesystem::path shared = SharedTempFolder(sharedTemp);
  try {
    MakeOwnFolder(shared);
    return shared;
  } catch (const CPCommon::Win32Exception&) {
    // Taken by another user, or a link or file planted there.
  }
  std::error_code ignored;
  std::filesystem::create_directories(fallback.parent_path(), ignored);
  MakeOwnFolder(fallback);
  return fallback;
}

std::vector<std::filesystem::path> RuntimeFolders() { return RuntimeFolders("/tmp"); }

std::vector<std::filesystem::path> RuntimeFolders(const std::filesystem::path& sharedTemp) {
  std::vector<std::filesystem::path> folders;
  const auto add = [&folders](const std::filesystem::path& folder) {
    if (folder.empty() || OwnFolderProblem(folder) != 0) return;
    for (const std::filesystem::path& known : folders) {
      if (known == folder) return;
    }
    folders.push_back(folder);
  };
  try {
    add(RuntimeFolder(sharedTemp));
  } catch (const CPCommon::Win32Exception&) {
  }
  if (!FromEnvironment("CORVANTI_RUNTIME_DIR").empty()) return folders;
  add(SessionFolder());
  add(SharedTempFolder(sharedTemp));
  add(HomeFallback());
  return folders;
}

}  // namespace CorvantiPellora::Platform
