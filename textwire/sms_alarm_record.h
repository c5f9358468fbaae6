#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace CorvantiPellora::Textwire {

// One SMS alarm as the caller hands it over; read during one call, never kept.
struct SmsAlarmRecord {
  std::wstring guid;               // the key under which the service keeps the alarm
  std::list<std::wstring> phones;  // recipients' mobile numbers, in order
  std::wstring text;
  std::int64_t timeToSend = 0;     // seconds since 1970-01-01 00:00 UTC (true UTC)
  std::wstring projectId;
};

// One alarm held by the service, as the list operations return it.
struct SmsAlarmInfo {
  std::wstring guid;
  std::wstring projectId;

  bool operator==(const SmsAlarmInfo&) const = default;
};

}  // namespace CorvantiPellora::Textwire
