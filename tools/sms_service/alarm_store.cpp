/*
 * Keeps alarms in a map from project id to a vector held in arrival order, so a per-project lookup
 * is one map search, while ByGuid and Dump walk the map in ascending project id. Send replaces by
 * guid within one project only, and Delete drops a project's entry once its vector is empty. Dump
 * writes one escaped, tab-separated line per alarm, then "end".
 */
#include "tools/sms_service/alarm_store.h"

#include <algorithm>

namespace CorvantiPellora::SmsService {

namespace {

// Only backslash, tab, LF and CR are escaped. Doubling the backslash keeps a literal backslash
// followed by t ("\\t" in the output) apart from an escaped tab ("\t").
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The 20-character result fits the 32-byte buffer; "invalid" stays when gmtime_r cannot convert
// the time.
std::string UtcText(std::time_t time) {
  std::tm parts{};
  char text[32] = "invalid";
  if (gmtime_r(&time, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

void AlarmStore::Send(const StoredAlarm& alarm) {
  // operator[] makes an empty vector for a new project, so Send always stores the alarm.
  std::vector<StoredAlarm>& alarms = byProject_[alarm.projectId];
  const auto same = std::find_if(alarms.begin(), alarms.end(),
                                 [&](const StoredAlarm& held) { return held.guid == alarm.guid; });
  // The replacement keeps the old alarm's place in arrival order.
  if (same != alarms.end()) {
    *same = alarm;
  } else {
    alarms.push_back(alarm);
  }
}

bool AlarmStore::Delete(const std::string& guid, const std::string& projectId) {
  const auto project = byProject_.find(projectId);
  if (project == byProject_.end()) return false;
  std::vector<StoredAlarm>& alarms = project->second;
  const auto removed = std::remove_if(alarms.begin(), alarms.end(),
                                      [&](const StoredAlarm& held) { return held.guid == guid; });
  // remove_if keeps the other alarms at the front, so every alarm with that guid in the project
  // goes.
  const bool found = removed != alarms.end();
  alarms.erase(removed, alarms.end());
  // No empty vectors stay in the map.
  if (alarms.empty()) byProject_.erase(project);
  return found;
}

std::vector<StoredAlarm> AlarmStore::ByProject(const std::string& projectId) const {
  const auto project = byProject_.find(projectId);
  return project == byProject_.end() ? std::vector<StoredAlarm>{} : project->second;
}

std::vector<StoredAlarm> AlarmStore::ByGuid(const std::string& guid) const {
  std::vector<StoredAlarm> found;
  for (const auto& [projectId, alarms] : byProject_) {
    for (const StoredAlarm& alarm : alarms) {
      if (alarm.guid == guid) found.push_back(alarm);
    }
  }
  return found;
}

void AlarmStore::Dump(std::ostream& out) const {
  for (const auto& [projectId, alarms] : byProject_) {
    for (const StoredAlarm& alarm : alarms) {
      out << "alarm\t" << Escaped(alarm.guid) << '\t' << Escaped(alarm.projectId) << '\t'
          << Escaped(alarm.phones) << '\t' << Escaped(alarm.text) << '\t' << alarm.alarmType
          << '\t' << UtcText(alarm.timeToSend) << '\n';
    }
  }
  out << "end\n";
  out.flush();
}

}  // namespace CorvantiPellora::SmsService
