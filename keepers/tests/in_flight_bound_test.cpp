#include "keepers/in_flight_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace CorvantiPellora::KeepersLib {
namespace {

// Waits until the bound has a load waiting; false when none came. Not a timing:
// a guard against a hang should the load never come.
bool UntilOneWaits(InFlightBound& bound) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bound.LoadsWaiting() == 0) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

// A second load beside a first one that is held: admitted at once when it fits
// (or when it is the first of an empty bound, whatever its size), else only once the
// first has left.
TEST(InFlightBoundTest, ALoadIsAdmittedOnlyWhileItFitsBesideThoseInFlight) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t first, second;
    bool secondAtOnce;
  };
  const Case cases[] = {
      {100, 60, 40, true},   {100, 60, 41, false}, {100, 100, 0, true},  {100, 0, 100, true},
      {100, 150, 0, false},  // a load over the limit is in flight alone
      {100, 60, 150, false}, {100, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second << " within " << c.limit);
    InFlightBound bound(c.limit);
    std::optional<InFlightBound::Admission> first;
    first.emplace(bound, c.first);  // an empty bound admits any load at once
    EXPECT_EQ(bound.BytesInFlight(), c.first);
    std::atomic<bool> admitted{false};
    std::thread second([&] {
      const InFlightBound::Admission admission(bound, c.second);
      admitted = true;
    });
    if (c.secondAtOnce) {
      second.join();
      EXPECT_TRUE(admitted);
      EXPECT_EQ(bound.MostBytesInFlight(), c.first + c.second);
      first.reset();
    } else {
      ASSERT_TRUE(UntilOneWaits(bound));
      EXPECT_FALSE(admitted);
      EXPECT_EQ(bound.LoadsInFlight(), 1u);
      first.reset();
      second.join();
      EXPECT_TRUE(admitted);
      EXPECT_EQ(bound.MostBytesInFlight(), std::max(c.first, c.second));
    }
    EXPECT_EQ(bound.LoadsInFlight(), 0u);
    EXPECT_EQ(bound.BytesInFlight(), 0u);
  }
  EXPECT_EQ(InFlightBound(0).Limit(), InFlightBound::kDefaultLimitBytes);
}

// Many threads admitting loads of mixed sizes, some over the limit: counted apart
// from the bound, the bytes in flight never pass the limit, a load over it runs
// alone, and every load ends.
TEST(InFlightBoundTest, ManyLoadsTogetherNeverHoldMoreThanTheLimit) {
  constexpr std::uint64_t kLimit = 1000;
  const std::vector<std::uint64_t> sizes = {10, 300, 999, 1000, 1500, 0, 450, 700, 5};
  InFlightBound bound(kLimit);
  std::mutex lock;
  std::uint64_t bytes = 0;
  std::size_t loads = 0;
  std::size_t mostBesideLarge = 0;  // loads in flight while bytes passed the limit
  std::size_t ended = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::uint64_t size = sizes[static_cast<std::size_t>(t + i) % sizes.size()];
        const InFlightBound::Admission admission(bound, size);
        {
          std::lock_guard guard(lock);
          bytes += size;
          ++loads;
          if (bytes > kLimit) mostBesideLarge = std::max(mostBesideLarge, loads);
        }
        std::this_thread::yield();
        std::lock_guard guard(lock);
        bytes -= size;
        --loads;
        ++ended;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ended, 8u * 200u);
  // Bytes past the limit only ever come from one load alone.
  EXPECT_EQ(mostBesideLarge, 1u);
  EXPECT_EQ(bound.MostBytesInFlight(), 1500u);
  EXPECT_EQ(bound.BytesInFlight(), 0u);
}

}  // namespace
}  // namespace CorvantiPellora::KeepersLib
