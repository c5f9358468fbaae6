#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vigilor/alarm_id.h"
#include "vigilor/fired_alarm.h"
#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet::Gui {

// The text of a key relative to the list's prefix ("/alarms/view").
using ListTextLookup = std::function<std::wstring(const std::wstring& key)>;

// One row of the alarm list as the user sees it.
struct AlarmRow {
  // The alarm's place among all alarms collected from the document, shown or not:
  // skipped alarms leave gaps, so a row always maps back to its own alarm.
  int position = 0;
  AlarmId_t id;
  std::wstring taskName;
  std::wstring alarmName;
  std::wstring timeText;
  std::wstring typeText;
  // The check box: set for an active alarm, cleared for an ignored one.
  bool active = true;
};

using AlarmRowList = std::vector<AlarmRow>;

// What decides whether an alarm is listed, asked once per alarm.
struct AlarmRowFacts {
  std::function<bool(const AlarmId_t&)> isIgnored;
  // IsAfterWindowStart in the program; only asked when old alarms are left out.
  std::function<bool(std::int64_t time)> isAfterWindowStart;
};

// The rows of the alarm list for the alarms of one document, in their order: an
// ignored alarm is left out unless show_ignored_alarms is set, and an alarm not
// later than the start of the alarm time window is left out when delete_old_alarms
// is set.
AlarmRowList BuildAlarmRows(const FiredAlarmList& alarms, const SettingsCtx& settings, const AlarmRowFacts& facts,
                            const ListTextLookup& texts);

// The text of an alarm type: the language text of "desktop_alarm",
// "email_desktop_alarm", "sms_desktop_alarm" or "email_sms_desktop_alarm" for 0 to 3,
// the literal "Unknown" for any other type.
std::wstring AlarmTypeText(std::int32_t type, const ListTextLookup& texts);

// "2010\05\03 14:05": the seconds split without any zone shift; "Invalid DateTime"
// for a time outside what the date fields hold (before 1970 or after 3000).
std::wstring FormatListTime(std::int64_t time);

}  // namespace CorvantiPellora::Tocsinet::Gui
