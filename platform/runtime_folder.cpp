#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/win32_exception.h"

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

}  // namespace

std::filesystem::path RuntimeFolder() {
  std::filesystem::path folder = FromEnvironment("CORVANTI_RUNTIME_DIR");
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
  } else if (std::filesystem::path base = FromEnvironment("XDG_RUNTIME_DIR"); !base.empty()) {
    folder = base / "corvanti";
  } else {
    folder = "/tmp/corvanti-" + std::to_string(::geteuid());
  }
  // mkdir fails on anything already there, a link included; the check below decides.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail(errno);
  CheckOwnFolder(folder);
  return folder;
}

}  // namespace CorvantiPellora::Platform
