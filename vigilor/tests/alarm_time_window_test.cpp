/*
 * Checks how AlarmTimeWindow turns the days_after and days_before settings and a clock reading
 * into an inclusive window: the start is now less 600 s for each step of days_after plus one,
 * clamped at 0, and the end is now plus a day for each step of days_before, clamped at the largest
 * time. The arithmetic is checked to hold in 64 bits at the largest settings. The app fixture's
 * fixed clock and settings drive the argument-free AlarmTimeWindow and IsAfterWindowStart.
 * LocalWallClockNow is checked to be the UTC reading plus the zone offset.
 */
#include "vigilor/alarm_time_window.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "vigilor/alarms_manager.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {
namespace {

// A fixed reading, so every expected bound is exact.
constexpr std::int64_t kNow = 1781000000;  // 2026-06-09, a fixed clock
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

SettingsCtx WithDays(std::uint32_t after, std::uint32_t before) {
  SettingsCtx settings;
  settings.days_after = after;
  settings.days_before = before;
  return settings;
}

TEST(AlarmTimeWindowTest, WindowTable) {
  struct Case {
    const char* what;
    std::uint32_t after;
    std::uint32_t before;
    std::int64_t now;
    std::int64_t start;
    std::int64_t end;
  };
  // "long reach back" stays above 0 because 2000001 * 600 = 1200000600 is below kNow, while
  // 3000001 * 600 passes it and clamps.
  const Case cases[] = {
      {"defaults: the last ten minutes", 0, 0, kNow, kNow - 600, kNow},
      {"days_after counts 600 s a step", 2, 0, kNow, kNow - 1800, kNow},
      {"days_before counts a day a step", 0, 3, kNow, kNow - 600, kNow + 3 * 86400},
      // A 32-bit product would wrap here to a window of 104 s back.
      {"no wrap of days_after", 7158278, 0, kNow, 0, kNow},
      {"long reach back", 2000000, 0, kNow, kNow - 2000001LL * 600, kNow},
      {"start saturates at 1970", 3000000, 0, kNow, 0, kNow},
      // 32-bit arithmetic would wrap (days_after + 1) to 0 and move the window ahead.
      {"largest days_after", 4294967295u, 0, kNow, 0, kNow},
      {"no wrap of days_before", 0, 4294967295u, kNow, kNow - 600, kNow + 4294967295LL * 86400},
      {"end saturates at the largest time", 0, 4294967295u, kLatest - 10, kLatest - 610, kLatest},
      {"clock at 1970", 0, 0, 0, 0, 600},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Set to -1 first, so a call that left either bound unwritten fails the check.
    std::int64_t start = -1;
    std::int64_t end = -1;
    AlarmTimeWindow(WithDays(test.after, test.before), test.now, start, end);
    EXPECT_EQ(start, test.start);
    EXPECT_EQ(end, test.end);
  }
}

TEST(AlarmTimeWindowTest, HugeDaysAfterDoesNotMakeFutureAlarmsDue) {
  std::int64_t start = 0;
  std::int64_t end = 0;
  AlarmTimeWindow(WithDays(5000000, 0), kNow, start, end);
  // A window reaching back to 0 still ends at now: an alarm a year ago is due, one a minute ahead
  // is not.
  EXPECT_TRUE(IsInTimeRange(kNow - 86400 * 365, start, end));
  EXPECT_FALSE(IsInTimeRange(kNow + 60, start, end));
}

class AppWindowTest : public testing::Test {
 protected:
  static CTocsinetApp::Environment FixedClock() {
    CTocsinetApp::Environment environment;
    // Every call through the app sees this one reading.
    environment.clock = [] { return kNow; };
    return environment;
  }

  CTocsinetApp app{FixedClock()};
};

TEST_F(AppWindowTest, DefaultsAdmitExactlyTheLastTenMinutes) {
  std::int64_t start = 0;
  std::int64_t end = 0;
  AlarmTimeWindow(start, end);
  struct Case {
    std::int64_t time;
    bool due;
  };
  // Both bounds are inclusive: 600 s back and now itself are due, one second further either way is
  // not.
  const Case cases[] = {{kNow - 600, true}, {kNow - 601, false}, {kNow, true}, {kNow + 1, false}, {kNow - 1, true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.time - kNow);
    EXPECT_EQ(IsInTimeRange(test.time, start, end), test.due);
  }
}

TEST_F(AppWindowTest, IsAfterWindowStartFollowsTheSettings) {
  // The start is excluded here: kNow - 600 is the start under default settings and gives false.
  EXPECT_FALSE(IsAfterWindowStart(kNow - 600));
  EXPECT_TRUE(IsAfterWindowStart(kNow - 599));
  EXPECT_TRUE(IsAfterWindowStart(kNow + 86400));
  // One step of days_after moves the start to 1200 s back.
  app.SetSettings(WithDays(1, 0));
  EXPECT_FALSE(IsAfterWindowStart(kNow - 1200));
  EXPECT_TRUE(IsAfterWindowStart(kNow - 1199));
}

TEST(LocalWallClockTest, IsTheLocalReadingCountedAsUtc) {
  const std::time_t before = std::time(nullptr);
  const std::int64_t wall = LocalWallClockNow();
  const std::time_t after = std::time(nullptr);
  std::tm local{};
  localtime_r(&before, &local);
  // The difference is the zone offset in force, within the clock's tick.
  EXPECT_GE(wall, static_cast<std::int64_t>(before) + local.tm_gmtoff);
  // before and after bracket the call; the extra second covers a tick between the readings.
  EXPECT_LE(wall, static_cast<std::int64_t>(after) + local.tm_gmtoff + 1);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
