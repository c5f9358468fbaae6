#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace CorvantiPellora::Tocsinet::Gui {

// The main frame's SMS worker threads: each Start makes one more, and each runs the
// pass while holding the SMS lock, so passes go one at a time in no promised order.
// Nothing a pass throws escapes its thread. A finished thread tells the finished
// handler (on its own thread, after it let the lock go), whose owner calls Reap so
// the thread is joined as it ends; Start reaps too.
//
// Start, Reap and JoinAll belong to one thread (the user-interface thread).
class SmsWorkers {
 public:
  SmsWorkers(std::recursive_mutex& smsLock, std::function<void()> pass, std::function<void()> finished = {});
  SmsWorkers(const SmsWorkers&) = delete;
  SmsWorkers& operator=(const SmsWorkers&) = delete;
  // JoinAll.
  ~SmsWorkers();

  void Start();
  // Joins the threads that have finished.
  void Reap();
  // Joins every thread, waiting for the running pass and those still waiting.
  void JoinAll();
  // Threads started and not yet joined, finished or not.
  std::size_t Count();

 private:
  void Run(std::uint64_t number);

  std::recursive_mutex& smsLock_;
  const std::function<void()> pass_;
  const std::function<void()> finished_;
  std::mutex lock_;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> ended_;
  std::uint64_t nextNumber_ = 0;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
