#pragma once

#include <cstdint>
#include <functional>

#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet {

// Current local wall-clock time as seconds since 1970 counted as if it were UTC: the
// form in which documents keep alarm times.
using WallClock = std::function<std::int64_t()>;
std::int64_t LocalWallClockNow();

// The window inside which an alarm is due: [now - (days_after + 1) * 600,
// now + days_before * 86 400]. The sums are formed in 64 bits and saturate: the start
// never falls below 0 and the end never passes the largest time, so a huge
// days_after reaches back to 1970 instead of wrapping round to a start before 1970
// (which IsInTimeRange takes as "everything is due") or to a window in the future.
void AlarmTimeWindow(const SettingsCtx& settings, std::int64_t now, std::int64_t& start, std::int64_t& end);

// The same under the application's current settings and clock. Needs a live
// CTocsinetApp.
void AlarmTimeWindow(std::int64_t& start, std::int64_t& end);

// True when the window's start is negative or time is later than the start (equal is
// false). Needs a live CTocsinetApp.
bool IsAfterWindowStart(std::int64_t time);

}  // namespace CorvantiPellora::Tocsinet
