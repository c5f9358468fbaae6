#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_replacement.h"

namespace CorvantiPellora::CPCommon::Testing {

// A child process caught half-way through CPCommon::ReplaceFileContent: its
// temporary holds the whole new content, flushed and locked, and the rename has
// not happened. The constructor returns once the child has got there; Kill ends
// it with SIGKILL, as a crash or the system would, leaving the temporary behind.
class BlockedReplacement {
 public:
  BlockedReplacement(const std::filesystem::path& target, std::string content) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const std::error_code error = ReplaceFileContent(target, content, [&]() -> std::error_code {
        char signal = 'x';
        if (::write(ready[1], &signal, 1) != 1) return std::make_error_code(std::errc::broken_pipe);
        // Blocks until killed; should the test end first, the pipe closes and the
        // write is abandoned.
        char never = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(hold[0], &never, 1);
        return std::make_error_code(std::errc::interrupted);
      });
      ::_exit(error ? 1 : 0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char signal = 0;
    if (child_ < 0 || ::read(ready[0], &signal, 1) != 1) ADD_FAILURE() << "the writer did not reach its rename";
    ::close(ready[0]);
  }
  BlockedReplacement(const BlockedReplacement&) = delete;
  BlockedReplacement& operator=(const BlockedReplacement&) = delete;
  ~BlockedReplacement() { Kill(); }

  void Kill() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      int status = 0;
      ::waitpid(child_, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      child_ = -1;
    }
    if (hold_ >= 0) {
      ::close(hold_);
      hold_ = -1;
    }
  }

 private:
  pid_t child_ = -1;
  int hold_ = -1;
};

// The names in folder that are replacement temporaries of target.
inline std::vector<std::string> TemporariesOf(const std::filesystem::path& target) {
  std::vector<std::string> names;
  const std::string prefix = ReplacementTemporaryPrefix(target);
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace CorvantiPellora::CPCommon::Testing
