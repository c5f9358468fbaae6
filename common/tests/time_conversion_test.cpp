#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/time_conversion.h"

namespace CorvantiPellora::CPCommon {
namespace {

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadOne_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOne_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadOne_ = false;
};

TEST(TimeToSystemTimeTest, SplitsAsUtcWhateverTheZone) {
  ScopedTimeZone zone("Asia/Tokyo");
  struct Case { Time64 time; int year, month, day, hour, minute, second; } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {951782400 + 86399, 2000, 2, 29, 23, 59, 59},
      {1781263845, 2026, 6, 12, 11, 30, 45},
      {32535215999, 3000, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    SystemTime record;
    TimeToSystemTime(c.time, record);
    EXPECT_EQ(record.wYear, c.year);
    EXPECT_EQ(record.wMonth, c.month);
    EXPECT_EQ(record.wDay, c.day);
    EXPECT_EQ(record.wHour, c.hour);
    EXPECT_EQ(record.wMinute, c.minute);
    EXPECT_EQ(record.wSecond, c.second);
    EXPECT_EQ(record.wDayOfWeek, 0);
    EXPECT_EQ(record.wMilliseconds, 0);
  }
}

TEST(TimeToSystemTimeTest, OutOfRangeGivesTheRejectedRecord) {
  for (Time64 time : {Time64{-1}, Time64{32535216000}}) {
    SCOPED_TRACE(time);
    SystemTime record;
    TimeToSystemTime(time, record);
    EXPECT_EQ(record.wYear, 1899);
    EXPECT_EQ(record.wMonth, 0);
    EXPECT_EQ(record.wDay, 65535);
    EXPECT_EQ(record.wSecond, 65535);
  }
}

TEST(LocalToUtcTest, SubtractsTheOffsetInForceAtTheInstant) {
  struct Case { const char* zone; Time64 local; Time64 utc; } cases[] = {
      {"UTC", 1781263845, 1781263845},
      {"<+02>-2", 43200, 36000},                      // 12:00 reads 10:00 two hours east
      {"<-05>5", 0, 18000},
      {"Europe/Berlin", 1767268800, 1767268800 - 3600},  // winter: +1
      {"Europe/Berlin", 1781265600, 1781265600 - 7200},  // summer: +2
      // Next to a change the offset at the instant read as UTC counts, not the one in
      // force at the result: 01:30 on the spring day is already +2 at 01:30 UTC,
      // 01:30 on the autumn day already +1.
      {"Europe/Berlin", 1774747800, 1774747800 - 7200},
      {"Europe/Berlin", 1792891800, 1792891800 - 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(LocalToUtc(c.local), c.utc);
  }
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
