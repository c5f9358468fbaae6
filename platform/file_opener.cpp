#include "platform/file_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace CorvantiPellora::Platform {

XdgFileOpener::XdgFileOpener(std::string program) : program_(std::move(program)) {}

bool XdgFileOpener::Open(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error || absolute.empty()) return false;

  std::string program = program_;
  std::string argument = absolute.string();
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  try {
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends; the file is
    // opened all the same.
  }
  return true;
}

std::shared_ptr<IFileOpener> DefaultFileOpener() {
  static const std::shared_ptr<IFileOpener> opener = std::make_shared<XdgFileOpener>();
  return opener;
}

}  // namespace CorvantiPellora::Platform
