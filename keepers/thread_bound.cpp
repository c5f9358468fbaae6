/*
 * Keeps a count of free permits under a mutex: Permits takes what it can through Take and hands
 * that same count to Give when destroyed.
 */
#include "keepers/thread_bound.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace CorvantiPellora::KeepersLib {

// free_ is declared after limit_, so it is set from the clamped limit: a limit of 0 gives limit_ 1
// and free_ 0.
ThreadBound::ThreadBound(std::size_t limit, WorkerStarter starter)
    : limit_(std::max<std::size_t>(limit, 1)),
      starter_(starter ? std::move(starter)
                       : [](std::function<void()> body) { return std::thread(std::move(body)); }),
      free_(limit_ - 1) {}

std::size_t ThreadBound::ProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t ThreadBound::Free() {
  std::lock_guard guard(lock_);
  return free_;
}

std::size_t ThreadBound::Take(std::size_t wanted) {
  std::lock_guard guard(lock_);
  const std::size_t taken = std::min(wanted, free_);
  free_ -= taken;
  return taken;
}

void ThreadBound::Give(std::size_t count) {
  std::lock_guard guard(lock_);
  // Capped at limit_ - 1, so giving back more than was taken cannot raise the count above where it
  // started.
  free_ = std::min(limit_ - 1, free_ + count);
}

ThreadBound::Permits::Permits(ThreadBound& bound, std::size_t wanted) : bound_(bound), count_(bound.Take(wanted)) {}

ThreadBound::Permits::~Permits() { bound_.Give(count_); }

}  // namespace CorvantiPellora::KeepersLib
