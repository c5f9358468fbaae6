/*
 * Computes the current local wall-clock time in the form documents keep, and the window of alarm
 * times that count as due from the settings' day counts, with 64-bit sums clamped at the int64
 * limits.
 */
#include "vigilor/alarm_time_window.h"

#include <ctime>
#include <limits>

#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {
namespace {

constexpr std::int64_t kSecondsPerStepBack = 600;
constexpr std::int64_t kSecondsPerDayAhead = 86400;
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();

std::int64_t SaturatingAdd(std::int64_t value, std::int64_t amount) {
  return value > kLatest - amount ? kLatest : value + amount;
}

std::int64_t SaturatingSubtract(std::int64_t value, std::int64_t amount) {
  return value < kEarliest + amount ? kEarliest : value - amount;
}

}  // namespace

std::int64_t LocalWallClockNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // When localtime_r fails, the plain UTC seconds come back; otherwise timegm reads the local
  // broken-down time as if it were UTC.
  if (localtime_r(&now, &local) == nullptr) {
    return static_cast<std::int64_t>(now);
  }
  return static_cast<std::int64_t>(timegm(&local));
}

void AlarmTimeWindow(const SettingsCtx& settings, std::int64_t now, std::int64_t& start, std::int64_t& end) {
  // Both products fit in 64 bits: at most 2^32 * 600 and (2^32 - 1) * 86 400.
  const std::int64_t back = (static_cast<std::int64_t>(settings.days_after) + 1) * kSecondsPerStepBack;
  const std::int64_t ahead = static_cast<std::int64_t>(settings.days_before) * kSecondsPerDayAhead;
  start = SaturatingSubtract(now, back);
  // A start pushed below 0 is raised to 0 while now is not negative, because a negative start
  // makes IsInTimeRange treat every alarm as due.
  if (start < 0 && now >= 0) {
    start = 0;
  }
  end = SaturatingAdd(now, ahead);
  // Example: now 0 and days_before 0 give start 0 and end 0, so the window becomes [0, 600].
  if (start >= end) {
    start = now;
    end = SaturatingAdd(now, kSecondsPerStepBack);
  }
}

void AlarmTimeWindow(std::int64_t& start, std::int64_t& end) {
  CTocsinetApp& app = CTocsinetApp::Current();
  AlarmTimeWindow(app.GetSettings(), app.Now(), start, end);
}

bool IsAfterWindowStart(std::int64_t time) {
  std::int64_t start = 0;
  std::int64_t end = 0;
  AlarmTimeWindow(start, end);
  // A negative start leaves the window open behind, so every time counts as after it.
  return start < 0 || time > start;
}

}  // namespace CorvantiPellora::Tocsinet
