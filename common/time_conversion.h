#pragma once

#include <cstdint>

namespace CorvantiPellora::CPCommon {

// The Windows date record that the date and time formats take.
struct SystemTime {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;
  std::uint16_t wDayOfWeek = 0;
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

// Seconds since 1970-01-01 00:00:00, signed 64-bit.
using Time64 = std::int64_t;

// Splits time as UTC, with no zone shift, into year, month, day, hour, minute and
// second; the day of the week and the milliseconds are left as they are. Values
// outside 1970-01-01 .. 3000-12-31 23:59:59 give year 1899, month 0 and 65535 in
// the other four fields, which the date formatters reject.
void TimeToSystemTime(Time64 time, SystemTime& record);

// time holds a local wall-clock reading written as if it were UTC; returns the UTC
// value: time minus the zone offset (daylight saving included) in force at the
// instant whose UTC reading is time. Reads the process's TZ settings.
Time64 LocalToUtc(Time64 time);

}  // namespace CorvantiPellora::CPCommon
