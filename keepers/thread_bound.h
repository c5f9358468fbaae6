#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace CorvantiPellora::KeepersLib {

// The threads that a batch of document loads may run at once, in all: the thread
// that runs the batch holds one permit from the start, and every thread the batch
// starts beside it (a document's reader, a project's reader) takes one more first.
// Permits are only ever taken without waiting: a load that gets fewer threads than
// it could use does the rest of its work on the threads it has, so the batch never
// waits for a permit and never deadlocks on one.
//
// A permit comes back when its thread has been joined (Permits does it after the
// joins that its owner ran), so that a thread that is ending still counts.
//
// Thread safety: every operation may be called from any thread.
class ThreadBound {
 public:
  // Starts one thread running body. Tests put their own in place of std::thread to
  // count the threads, or to make one fail to start.
  using WorkerStarter = std::function<std::thread(std::function<void()> body)>;

  // limit is at least 1 (a smaller one counts as 1): the calling thread alone.
  explicit ThreadBound(std::size_t limit, WorkerStarter starter = WorkerStarter());
  ThreadBound(const ThreadBound&) = delete;
  ThreadBound& operator=(const ThreadBound&) = delete;

  // The processors this thread may run on (its affinity mask; with none readable,
  // what the standard library reports), at least 1.
  static std::size_t ProcessorCount();

  std::size_t Limit() const noexcept { return limit_; }
  // Permits free now (for tests and benchmarks).
  std::size_t Free();

  const WorkerStarter& Starter() const noexcept { return starter_; }

  // Up to wanted permits, taken at once without waiting, and given back by the
  // destructor. Declare it before the threads it pays for, so that they are joined
  // before it gives their permits back.
  class Permits {
   public:
    Permits(ThreadBound& bound, std::size_t wanted);
    Permits(const Permits&) = delete;
    Permits& operator=(const Permits&) = delete;
    ~Permits();

    std::size_t Count() const noexcept { return count_; }

   private:
    ThreadBound& bound_;
    std::size_t count_;
  };

 private:
  std::size_t Take(std::size_t wanted);
  void Give(std::size_t count);

  const std::size_t limit_;
  const WorkerStarter starter_;
  std::mutex lock_;
  std::size_t free_;
};

}  // namespace CorvantiPellora::KeepersLib
