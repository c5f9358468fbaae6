#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace CorvantiPellora::Tocsinet {

// The SMS passes, on one worker thread made at the first Start: at most one pass runs
// and at most one waits. A Start while none runs or waits queues a pass; a Start while
// one waits adds nothing, since the waiting pass has not begun and so covers every
// event since it was queued. Each pass runs while holding the SMS lock; nothing it
// throws escapes the thread.
//
// A pass is handed the stop question; it should ask it between calls that may take
// long, so that Stop can end it within the limit of the call it is in.
//
// Start, WaitIdle, Stop and the destructor belong to one thread.
class SmsWorkers {
 public:
  using StopRequested = std::function<bool()>;
  using Pass = std::function<void(const StopRequested& stopRequested)>;

  SmsWorkers(std::recursive_mutex& smsLock, Pass pass);
  SmsWorkers(const SmsWorkers&) = delete;
  SmsWorkers& operator=(const SmsWorkers&) = delete;
  // Stop without a limit, unless Stop ran already.
  ~SmsWorkers();

  // Nothing after Stop.
  void Start();
  // Blocks until no pass runs or waits.
  void WaitIdle();
  // Drops a waiting pass and asks the running one to stop; Start does nothing after.
  void RequestStop();
  // RequestStop, then waits for the running pass until
  // deadline. True when the worker ended and was joined; false when the pass still
  // runs: the thread is then left to end with it and keeps what it needs, but the
  // pass and the SMS lock must stay usable until the process ends.
  bool Stop(std::chrono::steady_clock::time_point deadline);
  // Passes run so far, ended or not (for tests).
  std::uint64_t PassesStarted();
  // Worker threads that exist: 0 or 1.
  std::size_t Count();

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool stopped_ = false;
};

}  // namespace CorvantiPellora::Tocsinet
