#include "vigilor/sms_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::Gate;

// Counts events and lets the test wait for a number of them.
class Counter {
 public:
  void Add() {
    std::lock_guard guard(lock_);
    ++count_;
    changed_.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return count_ >= count; });
  }
  int Get() {
    std::lock_guard guard(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(SmsWorkersTest, ManyEventsWhileAPassHangsLeaveOneRunningAndOneWaiting) {
  std::recursive_mutex smsLock;
  Gate gate;
  Counter started;
  std::atomic<int> running = 0;
  std::atomic<int> mostAtOnce = 0;
  SmsWorkers workers(smsLock, [&](const SmsWorkers::StopRequested&) {
    const int now = ++running;
    mostAtOnce = std::max(mostAtOnce.load(), now);
    started.Add();
    gate.Pass();
    --running;
  });
  const std::size_t threadsBefore = ThreadsOfThisProcess();
  workers.Start();
  started.WaitFor(1);
  // As a service that never answers holds the first pass: 2,000 engine events.
  for (int i = 0; i < 2000; ++i) workers.Start();
  EXPECT_LE(ThreadsOfThisProcess(), threadsBefore + 1);
  EXPECT_EQ(workers.Count(), 1u);
  gate.Open();
  workers.WaitIdle();
  // The one that waited covered every event since it was queued.
  EXPECT_EQ(started.Get(), 2);
  EXPECT_EQ(mostAtOnce.load(), 1);

  // Idle again: the next event is one more pass.
  workers.Start();
  workers.WaitIdle();
  EXPECT_EQ(started.Get(), 3);
}

TEST(SmsWorkersTest, StopDropsTheWaitingPassAndTheRunningOneEndsAtItsNextQuestion) {
  std::recursive_mutex smsLock;
  Gate call;
  Counter started;
  std::atomic<int> callsAfterTheStop = 0;
  SmsWorkers workers(smsLock, [&](const SmsWorkers::StopRequested& stopRequested) {
    started.Add();
    // One call to the service that hangs until its limit, then the next would follow.
    call.Pass();
    for (int next = 0; next < 100; ++next) {
      if (stopRequested()) return;
      ++callsAfterTheStop;
    }
  });
  workers.Start();
  started.WaitFor(1);
  workers.Start();  // waits behind the running pass
  // The program ends while the pass is in a call; the call then ends at its own limit.
  workers.RequestStop();
  call.Open();
  EXPECT_TRUE(workers.Stop(std::chrono::steady_clock::time_point::max()));
  EXPECT_EQ(started.Get(), 1);
  EXPECT_EQ(callsAfterTheStop.load(), 0);
  EXPECT_EQ(workers.Count(), 0u);
  // Nothing starts after the stop.
  workers.Start();
  EXPECT_EQ(workers.Count(), 0u);
  EXPECT_EQ(started.Get(), 1);
}

TEST(SmsWorkersTest, APassThatDoesNotEndIsLeftAtTheDeadline) {
  auto smsLock = std::make_shared<std::recursive_mutex>();
  auto gate = std::make_shared<Gate>();
  auto ended = std::make_shared<Counter>();
  auto started = std::make_shared<Counter>();
  {
    SmsWorkers workers(*smsLock, [smsLock, gate, ended, started](const SmsWorkers::StopRequested&) {
      started->Add();
      gate->Pass();
      ended->Add();
    });
    workers.Start();
    started->WaitFor(1);
    EXPECT_FALSE(workers.Stop(std::chrono::steady_clock::now()));
    // The object goes while its pass still runs.
  }
  gate->Open();
  ended->WaitFor(1);
  EXPECT_EQ(ended->Get(), 1);
}

TEST(SmsWorkersTest, NothingAPassThrowsLeavesItsThread) {
  std::recursive_mutex smsLock;
  int passes = 0;
  SmsWorkers workers(smsLock, [&](const SmsWorkers::StopRequested&) {
    ++passes;
    if (passes == 1) throw std::runtime_error("no SMS service");
    if (passes == 2) throw 42;
  });
  for (int i = 0; i < 3; ++i) {
    workers.Start();
    workers.WaitIdle();
  }
  EXPECT_EQ(passes, 3);
  // The lock is free again after a pass that threw.
  EXPECT_TRUE(smsLock.try_lock());
  smsLock.unlock();
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
