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
void CheckOwnFolder(const std::filesystem::path& folder) {
  struct stat state {};
  if (::lstat(folder.c_str(), &state) != 0) Fail(errno);
  if (S_ISLNK(state.st_mode)) Fail(ELOOP);
  if (!S_ISDIR(state.st_mode)) Fail(ENOTDIR);
  if (state.st_uid != ::geteuid()) Fail(EACCES);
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
  const std::filesystem::path cache = HomeFolder() / ".cache";
  std::error_code ignored;
  std::filesystem::create_directories(cache, ignored);
  return cache / (std::string("corvanti-run-") + host);
}

}  // namespace

std::filesystem::path RuntimeFolder() { return RuntimeFolder("/tmp"); }

std::filesystem::path RuntimeFolder(const std::filesystem::path& sharedTemp) {
  std::filesystem::path folder = FromEnvironment("CORVANTI_RUNTIME_DIR");
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
  } else if (std::filesystem::path base = FromEnvironment("XDG_RUNTIME_DIR"); !base.empty()) {
    folder = base / "corvanti";
  } else {
    folder = sharedTemp / ("corvanti-" + std::to_string(::geteuid()));
    try {
      MakeOwnFolder(folder);
      return folder;
    } catch (const CPCommon::Win32Exception&) {
      // Taken by another user, or a link or file planted there.
    }
    folder = HomeFallback();
  }
  MakeOwnFolder(folder);
  return folder;
}

}  // namespace CorvantiPellora::Platform
