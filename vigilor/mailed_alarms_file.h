#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "vigilor/alarm_id.h"

namespace CorvantiPellora::Tocsinet {

// The e-mail alarms already mailed, kept from one run to the next so that a start
// inside the time window mails none of them again: each entry is an alarm (its
// document key and ids) with the alarm time it was mailed for. A wide XML archive
// (UTF-8 on disk) holding one item, "mailed_alarms".
class MailedAlarmsFile {
 public:
  using Entry = std::pair<AlarmId_t, std::int64_t>;
  using Entries = std::set<Entry>;

  // Far above any real list (thousands of alarms take a megabyte).
  static constexpr std::uintmax_t kLargestFile = std::uintmax_t{16} << 20;

  // mailed_alarms.xml in the folder of alarms_settings.xml.
  static std::filesystem::path Beside(const std::filesystem::path& alarmsSettingsFile);
  static std::filesystem::path BadFilePath(const std::filesystem::path& file);

  // The entries of file; none when it does not exist. A file that cannot be read
  // whole (damaged, cut short, not a regular file, too large, unreadable) counts for
  // none: it is moved to "<file>.bad" (replacing an older one) and said once through
  // report; a second mail is better than none. Never throws for a file's content.
  static Entries Read(const std::filesystem::path& file, const std::function<void(const std::string&)>& report);

  // Replaces file atomically (CPCommon::ReplaceFileContent, mode 0600), so a kill at
  // any step leaves the old list or the new one whole. The error of the step that
  // failed; the old file is then as it was.
  static std::error_code Write(const std::filesystem::path& file, const Entries& entries);
};

}  // namespace CorvantiPellora::Tocsinet
