#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace CorvantiPellora::CPCommon::Testing {

// How far the peak resident size of a child process rises while it runs work, in
// MiB (at most 250); 255 when work fails or throws. The child reports through its
// exit status, so the peak it reached stays out of the calling test process, and it
// leaves by _exit so that it never goes on to run the caller's other tests.
inline int PeakGrowthMiB(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    _exit(ok ? static_cast<int>(std::min<long>((after.ru_maxrss - before.ru_maxrss) / 1024, 250)) : 255);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace CorvantiPellora::CPCommon::Testing
