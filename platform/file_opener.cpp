/*
 * Opens a file by spawning an opener program (xdg-open by default) with the file's absolute path
 * as its only argument, without a shell. Start spawns it and returns a reason when that fails.
 * Open turns the reason into a bool, and OpenOrReport passes it to the callback. After a
 * successful spawn, a detached thread waits for the child and reports a nonzero exit or a signal
 * through the callback, worded by DescribeExit.
 */
#include "platform/file_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace CorvantiPellora::Platform {

XdgFileOpener::XdgFileOpener(std::string program) : program_(std::move(program)) {}

// With no callback given, the reaping thread only reaps.
bool XdgFileOpener::Open(const std::filesystem::path& file) { return Start(file, {}).empty(); }

void XdgFileOpener::OpenOrReport(const std::filesystem::path& file, FailureReport failed) {
  // Start receives its own copy of failed, so this one can still be called when the spawn fails.
  const std::string why = Start(file, failed);
  if (!why.empty() && failed) failed(why);
}

std::string XdgFileOpener::DescribeExit(const std::string& program, int status) {
  // For example, status 3 with "xdg-open" gives "xdg-open found no program that opens this kind of
  // file (status 3)".
  const std::string code = " (status " + std::to_string(status) + ")";
  switch (status) {
    case 1:
      return program + " refused its command line" + code;
    case 2:
      return program + " found no such file" + code;
    case 3:
      return program + " found no program that opens this kind of file" + code;
    case 4:
      return "the program that " + program + " started failed" + code;
    default:
      return program + " failed" + code;
  }
}

std::string XdgFileOpener::Start(const std::filesystem::path& file, FailureReport failed) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error || absolute.empty()) return "its path cannot be made absolute: " + error.message();

  // Local copies give argv the writable char buffers that posix_spawnp takes.
  std::string program = program_;
  std::string argument = absolute.string();
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (const int code = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ); code != 0) {
    std::string why = program_ + " cannot be started: " + std::strerror(code);
    if (code == ENOENT && program_ == "xdg-open") why += " (not found in PATH; it comes with xdg-utils)";
    return why;
  }
  try {
    std::thread([child, program = program_, failed = std::move(failed)] {
      int status = 0;
      // An interrupted wait is retried. Any other error ends the thread without a report.
      while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return;
      }
      if (!failed) return;
      if (WIFEXITED(status) && WEXITSTATUS(status) != 0) failed(DescribeExit(program, WEXITSTATUS(status)));
      if (WIFSIGNALED(status)) failed(program + " was ended by signal " + std::to_string(WTERMSIG(status)));
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends, and its
    // failure goes unheard; the file is opened all the same.
  }
  return {};
}

std::shared_ptr<IFileOpener> DefaultFileOpener() {
  // A function-local static is built once, even when first called from several threads.
  static const std::shared_ptr<IFileOpener> opener = std::make_shared<XdgFileOpener>();
  return opener;
}

}  // namespace CorvantiPellora::Platform
