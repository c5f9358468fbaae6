#include "vigilor/gui/sms_workers.h"

#include <utility>

namespace CorvantiPellora::Tocsinet::Gui {

SmsWorkers::SmsWorkers(std::recursive_mutex& smsLock, std::function<void()> pass, std::function<void()> finished)
    : smsLock_(smsLock), pass_(std::move(pass)), finished_(std::move(finished)) {}

SmsWorkers::~SmsWorkers() { JoinAll(); }

void SmsWorkers::Start() {
  Reap();
  std::lock_guard guard(lock_);
  const std::uint64_t number = nextNumber_++;
  // The thread cannot note its end before it is in the map: it takes lock_ first.
  threads_.emplace(number, std::thread([this, number] { Run(number); }));
}

void SmsWorkers::Run(std::uint64_t number) {
  try {
    std::lock_guard pass(smsLock_);
    pass_();
  } catch (...) {
    // A worker must not end the program; the next pass tries again.
  }
  {
    std::lock_guard guard(lock_);
    ended_.push_back(number);
  }
  try {
    if (finished_) finished_();
  } catch (...) {
  }
}

void SmsWorkers::Reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard guard(lock_);
    for (std::uint64_t number : ended_) {
      auto found = threads_.find(number);
      if (found == threads_.end()) continue;
      done.push_back(std::move(found->second));
      threads_.erase(found);
    }
    ended_.clear();
  }
  for (std::thread& thread : done) thread.join();
}

void SmsWorkers::JoinAll() {
  std::map<std::uint64_t, std::thread> all;
  {
    std::lock_guard guard(lock_);
    all.swap(threads_);
    ended_.clear();
  }
  for (auto& [number, thread] : all) thread.join();
}

std::size_t SmsWorkers::Count() {
  std::lock_guard guard(lock_);
  return threads_.size();
}

}  // namespace CorvantiPellora::Tocsinet::Gui
