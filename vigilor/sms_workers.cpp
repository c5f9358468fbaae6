/*
 * Runs SMS passes on one worker thread made by the first Start, sharing a State between the object
 * and the thread. Start sets waiting, the thread's loop clears it and marks running around each
 * pass, and RequestStop sets stopping; all three flags change under State's lock and wake the
 * condition variable. Stop waits for running to clear until its deadline, then joins the thread or
 * detaches it.
 */
#include "vigilor/sms_workers.h"

#include <condition_variable>
#include <thread>
#include <utility>

namespace CorvantiPellora::Tocsinet {

// Shared with the worker, which may outlive the object after a Stop that timed out.
struct SmsWorkers::State {
  State(std::recursive_mutex& lock, Pass work) : smsLock(lock), pass(std::move(work)) {}

  std::recursive_mutex& smsLock;
  const Pass pass;
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false;
  bool running = false;
  bool stopping = false;
  std::uint64_t started = 0;
  std::thread thread;

  bool StopAsked() {
    std::lock_guard guard(lock);
    return stopping;
  }

  static void Run(const std::shared_ptr<State>& state) {
    // Holds State only weakly, so a copy the pass keeps does not keep State alive; once State is
    // gone it answers true.
    const StopRequested stopRequested = [weak = std::weak_ptr<State>(state)] {
      const std::shared_ptr<State> alive = weak.lock();
      return !alive || alive->StopAsked();
    };
    std::unique_lock guard(state->lock);
    for (;;) {
      state->changed.wait(guard, [&] { return state->stopping || state->waiting; });
      if (state->stopping) break;
      // Cleared before the pass begins, so a Start during the pass queues exactly one more.
      state->waiting = false;
      state->running = true;
      ++state->started;
      // The pass runs without State's lock, so Start, RequestStop and WaitIdle never wait for it;
      // only the SMS lock is held.
      guard.unlock();
      try {
        std::lock_guard pass(state->smsLock);
        state->pass(stopRequested);
      } catch (...) {
        // A pass must not end the program; the next one tries again.
      }
      guard.lock();
      state->running = false;
      state->changed.notify_all();
    }
    state->running = false;
    state->changed.notify_all();
  }
};

SmsWorkers::SmsWorkers(std::recursive_mutex& smsLock, Pass pass)
    : state_(std::make_shared<State>(smsLock, std::move(pass))) {}

SmsWorkers::~SmsWorkers() {
  if (!stopped_) Stop(std::chrono::steady_clock::time_point::max());
}

void SmsWorkers::Start() {
  if (stopped_) return;
  {
    std::lock_guard guard(state_->lock);
    if (state_->waiting || state_->stopping) return;
    state_->waiting = true;
  }
  // Read outside State's lock; the thread is made only once and never remade.
  if (!state_->thread.joinable()) {
    state_->thread = std::thread([state = state_] { State::Run(state); });
  }
  state_->changed.notify_all();
}

void SmsWorkers::WaitIdle() {
  std::unique_lock guard(state_->lock);
  state_->changed.wait(guard, [this] { return !state_->waiting && !state_->running; });
}

void SmsWorkers::RequestStop() {
  std::lock_guard guard(state_->lock);
  state_->stopping = true;
  state_->waiting = false;
  state_->changed.notify_all();
}

bool SmsWorkers::Stop(std::chrono::steady_clock::time_point deadline) {
  if (stopped_) return !state_->thread.joinable();
  stopped_ = true;
  RequestStop();
  bool ended = false;
  {
    std::unique_lock guard(state_->lock);
    const auto idle = [this] { return !state_->running; };
    // The largest time point means no limit: a plain wait, and the thread is always joined.
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      state_->changed.wait(guard, idle);
      ended = true;
    } else {
      ended = state_->changed.wait_until(guard, deadline, idle);
    }
  }
  if (!state_->thread.joinable()) return true;
  if (ended) {
    state_->thread.join();
    return true;
  }
  // The thread keeps State alive through its own shared copy.
  state_->thread.detach();
  return false;
}

std::uint64_t SmsWorkers::PassesStarted() {
  std::lock_guard guard(state_->lock);
  return state_->started;
}

std::size_t SmsWorkers::Count() { return state_->thread.joinable() ? 1 : 0; }

}  // namespace CorvantiPellora::Tocsinet
