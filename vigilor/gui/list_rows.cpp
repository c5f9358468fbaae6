/*
 * Turns the alarms collected from one document into the rows the alarm list shows: it drops alarms
 * by their ignore state and age, names each kept alarm's type through the language lookup and
 * formats its fire time. BuildAlarmRows calls AlarmTypeText and FormatListTime once per kept
 * alarm. FormatListTime splits the seconds with TimeToSystemTime and checks the fields with
 * IsValidDate before printing any of them.
 */
#include "vigilor/gui/list_rows.h"

#include <cstdio>
#include <utility>

#include "common/time_conversion.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not, since it divides by 100 but not
// by 400.
bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The range of fields that an OLE date can hold.
bool IsValidDate(const CPCommon::SystemTime& fields) {
  static constexpr unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDaysInMonth, since wMonth - 1 is only a valid
  // index for months 1 to 12.
  if (fields.wYear < 100 || fields.wYear > 9999 || fields.wMonth < 1 || fields.wMonth > 12) {
    return false;
  }
  unsigned days = kDaysInMonth[fields.wMonth - 1];
  // February gains its 29th day only in leap years, so 29 February 2024 passes and 29 February
  // 2023 fails.
  if (fields.wMonth == 2 && IsLeapYear(fields.wYear)) {
    ++days;
  }
  return fields.wDay >= 1 && fields.wDay <= days && fields.wHour < 24 && fields.wMinute < 60 &&
         fields.wSecond < 60;
}

}  // namespace

AlarmRowList BuildAlarmRows(const FiredAlarmList& alarms, const SettingsCtx& settings, const AlarmRowFacts& facts,
                            const ListTextLookup& texts) {
  AlarmRowList rows;
  int position = 0;
  for (const FiredAlarm& alarm : alarms) {
    // The position is counted before either filter, so skipped alarms still use up a number: if
    // the first two alarms are left out, the third one's row has position 2.
    const int n = position++;
    const bool ignored = facts.isIgnored(alarm.id);
    if (ignored && !settings.show_ignored_alarms) {
      continue;
    }
    // The window-start test runs only when delete_old_alarms is set, because && stops early; with
    // the setting off, isAfterWindowStart may be empty.
    if (settings.delete_old_alarms && !facts.isAfterWindowStart(alarm.time)) {
      continue;
    }
    AlarmRow row;
    row.position = n;
    row.id = alarm.id;
    row.taskName = alarm.task_name;
    row.alarmName = alarm.name;
    row.timeText = FormatListTime(alarm.time);
    row.typeText = AlarmTypeText(alarm.type, texts);
    // Ignored alarms only get this far when show_ignored_alarms is set, and they get their check
    // box cleared.
    row.active = !ignored;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::wstring AlarmTypeText(std::int32_t type, const ListTextLookup& texts) {
  switch (type) {
    case 0:
      return texts(L"desktop_alarm");
    case 1:
      return texts(L"email_desktop_alarm");
    case 2:
      return texts(L"sms_desktop_alarm");
    case 3:
      return texts(L"email_sms_desktop_alarm");
    default:
      return L"Unknown";
  }
}

std::wstring FormatListTime(std::int64_t time) {
  CPCommon::SystemTime fields;
  CPCommon::TimeToSystemTime(time, fields);
  // Fields from a time outside the accepted range are never printed.
  if (!IsValidDate(fields)) {
    return L"Invalid DateTime";
  }
  // The longest text has 16 characters, four for the year because years stop at 9999, so 32 leaves
  // ample room for the terminator.
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof text[0], L"%04u\\%02u\\%02u %02u:%02u", unsigned{fields.wYear},
                unsigned{fields.wMonth}, unsigned{fields.wDay}, unsigned{fields.wHour}, unsigned{fields.wMinute});
  return text;
}

}  // namespace CorvantiPellora::Tocsinet::Gui
