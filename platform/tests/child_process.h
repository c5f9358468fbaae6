#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace CorvantiPellora::Platform {

// Runs body in a forked child and answers its exit status (125 when body threw), or -1
// when it did not exit normally. The child leaves through _exit, so no destructor of the
// parent's objects runs twice; a body that must die holding its resources calls _exit.
inline int RunInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      ::_exit(body());
    } catch (...) {
      ::_exit(125);
    }
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pipe that lets two processes wait for each other without sleeping.
class Signal {
 public:
  Signal() {
    if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() {
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  void Raise() { [[maybe_unused]] const auto written = ::write(ends_[1], "x", 1); }
  // Blocks until the other side raises; false when the read fails.
  bool Wait() {
    char byte = 0;
    return ::read(ends_[0], &byte, 1) == 1;
  }

 private:
  int ends_[2];
};

}  // namespace CorvantiPellora::Platform
