#pragma once

#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace CorvantiPellora::SmsService {

// One alarm as the service was sent it; texts are UTF-8 as they came off the wire.
struct StoredAlarm {
  std::string guid;
  std::string projectId;
  std::string phones;
  std::string text;
  int alarmType = 0;
  std::time_t timeToSend = 0;
};

// The alarms the stand-in service holds, per project in the order they arrived.
// One thread only (the service serves one request at a time).
class AlarmStore {
 public:
  // A second alarm under the same guid in the same project replaces the first.
  void Send(const StoredAlarm& alarm);
  // True when an alarm was removed.
  bool Delete(const std::string& guid, const std::string& projectId);
  std::vector<StoredAlarm> ByProject(const std::string& projectId) const;
  // Across all projects, in ascending order of project id.
  std::vector<StoredAlarm> ByGuid(const std::string& guid) const;

  // One line per alarm, "alarm" and the fields in order, tab separated; tabs, line
  // breaks and backslashes in texts are escaped.
  void Dump(std::ostream& out) const;

 private:
  std::map<std::string, std::vector<StoredAlarm>> byProject_;
};

}  // namespace CorvantiPellora::SmsService
