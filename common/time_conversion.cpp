#include "common/time_conversion.h"

#include <ctime>

namespace CorvantiPellora::CPCommon {
namespace {

constexpr Time64 kLastSupported = 32535215999;  // 3000-12-31 23:59:59 UTC

}  // namespace

void TimeToSystemTime(Time64 time, SystemTime& record) {
  std::tm parts{};
  const std::time_t value = static_cast<std::time_t>(time);
  if (time < 0 || time > kLastSupported || gmtime_r(&value, &parts) == nullptr) {
    // What the callers expect of a split that failed: every field -1.
    record.wYear = 1899;
    record.wMonth = 0;
    record.wDay = record.wHour = record.wMinute = record.wSecond = 0xFFFF;
    return;
  }
  record.wYear = static_cast<std::uint16_t>(parts.tm_year + 1900);
  record.wMonth = static_cast<std::uint16_t>(parts.tm_mon + 1);
  record.wDay = static_cast<std::uint16_t>(parts.tm_mday);
  record.wHour = static_cast<std::uint16_t>(parts.tm_hour);
  record.wMinute = static_cast<std::uint16_t>(parts.tm_min);
  record.wSecond = static_cast<std::uint16_t>(parts.tm_sec);
}

Time64 LocalToUtc(Time64 time) {
  const std::time_t value = static_cast<std::time_t>(time);
  std::tm local{};
  if (localtime_r(&value, &local) == nullptr) {
    return time;
  }
  // tm_gmtoff is the offset that localtime_r found in force at that instant.
  return time - static_cast<Time64>(local.tm_gmtoff);
}

}  // namespace CorvantiPellora::CPCommon
