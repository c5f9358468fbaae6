/*
 * Prints each distinct line on standard error at most once per process, remembering every text
 * already printed in a set guarded by a mutex.
 */
#include "platform/internal/standard_error.h"

#include <errno.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace CorvantiPellora::Platform::internal {

void SayOnce(const std::string& line) {
  static std::mutex lock;
  static std::set<std::string> said;
  std::lock_guard guard(lock);
  if (said.insert(line).second) std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

}  // namespace CorvantiPellora::Platform::internal
