/*
 * Checks ThreadBound: nested Permits take at most what is free without waiting and give it back as
 * each leaves scope, and ProcessorCount follows the thread's affinity mask.
 */
#include "keepers/thread_bound.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace CorvantiPellora::KeepersLib {
namespace {

TEST(ThreadBoundTest, PermitsAreTakenWithoutWaitingAndComeBackWithTheirHolder) {
  struct Case {
    std::size_t limit;
    std::size_t first, second;  // wanted, in turn, while the first is held
    std::size_t firstGets, secondGets;
  };
  // Free starts at the limit minus 1; for example, limit 4 leaves 3, so wanting 2 and then 5 gets
  // 2 and then the 1 that is left.
  const Case cases[] = {
      {1, 3, 3, 0, 0},  // the caller alone
      {0, 1, 1, 0, 0},  // counts as 1
      {4, 2, 5, 2, 1},
      {4, 5, 1, 3, 0},
      {8, 0, 9, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    ThreadBound bound(c.limit);
    // Read back instead of taken from c.limit, because a limit of 0 becomes 1.
    const std::size_t limit = bound.Limit();
    {
      const ThreadBound::Permits first(bound, c.first);
      EXPECT_EQ(first.Count(), c.firstGets);
      {
        const ThreadBound::Permits second(bound, c.second);
        EXPECT_EQ(second.Count(), c.secondGets);
        EXPECT_EQ(bound.Free(), limit - 1 - c.firstGets - c.secondGets);
      }
      EXPECT_EQ(bound.Free(), limit - 1 - c.firstGets);
    }
    EXPECT_EQ(bound.Free(), limit - 1);
  }
}

TEST(ThreadBoundTest, TheProcessorsAreThoseThisThreadMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // Pins this thread to its first allowed processor; the saved mask is put back afterwards so that
  // later tests run as before.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(ThreadBound::ProcessorCount(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(ThreadBound::ProcessorCount(), static_cast<std::size_t>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace CorvantiPellora::KeepersLib
