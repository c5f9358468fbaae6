#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/win32_exception.h"

namespace CorvantiPellora::Platform {
namespace {

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path MakePrivateFolder() {
  std::filesystem::path base = FromEnvironment("CORVANTI_TEMP_DIR");
  if (base.empty()) base = FromEnvironment("XDG_RUNTIME_DIR");
  if (base.empty()) base = HomeFolder() / ".cache";
  std::error_code ignored;
  std::filesystem::create_directories(base, ignored);

  std::string pattern = (base / "corvanti-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {  // mkdtemp creates it 0700
    throw CPCommon::Win32Exception(static_cast<std::uint32_t>(errno));
  }
  return std::filesystem::path(buffer.data());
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
  static std::mutex lock;
  static std::filesystem::path folder;
  std::lock_guard guard(lock);
  if (folder.empty()) {
    folder = MakePrivateFolder();
  }
  return folder;
}

}  // namespace CorvantiPellora::Platform
