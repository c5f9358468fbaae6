#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vigilor/notification_events.h"

namespace CorvantiPellora::Tocsinet::Testing {

// Writes down, in order, what the program tells its listeners about documents and
// ignored alarms: "added <path>", "changed <path>", "removed <path>", "ignored <alarm>"
// and "active <alarm>".
class DocumentListener : public NotificationEvents {
 public:
  ~DocumentListener() = default;
  void OnFileAdded(const std::filesystem::path& path) override { log.push_back("added " + path.string()); }
  void OnFileChanged(const std::filesystem::path& path) override { log.push_back("changed " + path.string()); }
  void OnFileRemoved(const std::filesystem::path& path) override { log.push_back("removed " + path.string()); }
  void OnAlarmIgnored(const AlarmId_t& id, bool ignored) override {
    log.push_back(std::string(ignored ? "ignored " : "active ") + std::string(id.alarm_id.begin(), id.alarm_id.end()));
  }

  std::vector<std::string> log;
};

}  // namespace CorvantiPellora::Tocsinet::Testing
