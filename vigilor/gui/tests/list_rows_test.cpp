/*
 * Tests the widget-free row building. BuildAlarmRows filters and marks alarms by settings and by
 * injected facts, AlarmTypeText maps type numbers to text keys, and FormatListTime turns seconds
 * into list text. A key formatter that wraps keys in angle brackets shows which key was looked up.
 */
#include "vigilor/gui/list_rows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// Name and task name are derived from the id, so any row can be traced back to its source alarm.
FiredAlarm Alarm(const wchar_t* id, std::int64_t time) {
  FiredAlarm alarm;
  alarm.id.alarm_id = id;
  alarm.time = time;
  alarm.name = std::wstring(L"alarm ") + id;
  alarm.task_name = std::wstring(L"task ") + id;
  return alarm;
}

// Wraps a key as <key> so expectations show which key was asked for, unlike the literal Unknown.
std::wstring KeyAsText(const std::wstring& key) { return L"<" + key + L">"; }

// Hiding ignored alarms drops them, and showing them keeps them with active false. Deleting old
// alarms drops those at or before the window start. E.g. with both flags on, "old" at 1000 and
// "ignored old" at 20 go, leaving positions 0, 1 and 4.
TEST(BuildAlarmRowsTest, IgnoredAndOldAlarmsBySettings) {
  // The window starts at 1000: alarms at or before it are old.
  const FiredAlarmList alarms = {Alarm(L"normal", 5000), Alarm(L"ignored", 5000), Alarm(L"old", 1000),
                                 Alarm(L"ignored old", 20), Alarm(L"normal too", 1001)};
  const std::set<std::wstring> ignored = {L"ignored", L"ignored old"};
  const AlarmRowFacts facts{
      .isIgnored = [&](const AlarmId_t& id) { return ignored.count(id.alarm_id) != 0; },
      .isAfterWindowStart = [](std::int64_t time) { return time > 1000; },
  };
  struct Case {
    bool showIgnored;
    bool deleteOld;
    std::vector<int> positions;
    std::vector<bool> active;
  };
  const Case cases[] = {
      {true, false, {0, 1, 2, 3, 4}, {true, false, true, false, true}},
      {false, false, {0, 2, 4}, {true, true, true}},
      {true, true, {0, 1, 4}, {true, false, true}},
      {false, true, {0, 4}, {true, true}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << "show_ignored_alarms " << test.showIgnored << ", delete_old_alarms "
                                    << test.deleteOld);
    SettingsCtx settings;
    settings.show_ignored_alarms = test.showIgnored;
    settings.delete_old_alarms = test.deleteOld;
    // Position is the index into the input list, so gaps show exactly which alarms were skipped.
    const AlarmRowList rows = BuildAlarmRows(alarms, settings, facts, KeyAsText);
    std::vector<int> positions;
    std::vector<bool> active;
    for (const AlarmRow& row : rows) {
      positions.push_back(row.position);
      active.push_back(row.active);
      // Each row carries its own alarm, whatever was skipped before it.
      const FiredAlarm& alarm = alarms[static_cast<std::size_t>(row.position)];
      EXPECT_EQ(row.id, alarm.id);
      EXPECT_EQ(row.taskName, alarm.task_name);
      EXPECT_EQ(row.alarmName, alarm.name);
    }
    EXPECT_EQ(positions, test.positions);
    EXPECT_EQ(active, test.active);
  }
}

// Type 2 goes through the formatter as the sms_desktop_alarm key, and 1272895500 is shown to the
// minute.
TEST(BuildAlarmRowsTest, TimeAndTypeColumns) {
  FiredAlarm alarm = Alarm(L"x", 1272895500);  // 2010-05-03 14:05
  alarm.type = 2;
  const AlarmRowFacts facts{.isIgnored = [](const AlarmId_t&) { return false; },
                            .isAfterWindowStart = [](std::int64_t) { return true; }};
  const AlarmRowList rows = BuildAlarmRows({alarm}, SettingsCtx(), facts, KeyAsText);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].timeText, L"2010\\05\\03 14:05");
  EXPECT_EQ(rows[0].typeText, L"<sms_desktop_alarm>");
}

// Only types 0 to 3 have keys. Anything else, down to -1 and up to the largest int32, yields the
// literal Unknown without calling the formatter.
TEST(AlarmTypeTextTest, KnownTypesByKeyOthersUnknown) {
  const struct {
    std::int32_t type;
    const wchar_t* text;
  } cases[] = {
      {0, L"<desktop_alarm>"},
      {1, L"<email_desktop_alarm>"},
      {2, L"<sms_desktop_alarm>"},
      {3, L"<email_sms_desktop_alarm>"},
      {4, L"Unknown"},
      {-1, L"Unknown"},
      {0x7FFFFFFF, L"Unknown"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.type);
    EXPECT_EQ(AlarmTypeText(test.type, KeyAsText), test.text);
  }
}

// Times from 0 through 32535215999 format, with seconds dropped. 32535216000 and any negative time
// give Invalid DateTime.
TEST(FormatListTimeTest, Table) {
  const struct {
    std::int64_t time;
    const wchar_t* text;
  } cases[] = {
      {1272895500, L"2010\\05\\03 14:05"},
      {1272895559, L"2010\\05\\03 14:05"},  // seconds are not shown
      {0, L"1970\\01\\01 00:00"},
      {951782400, L"2000\\02\\29 00:00"},
      {32535215999, L"3000\\12\\31 23:59"},
      {32535216000, L"Invalid DateTime"},
      {-1, L"Invalid DateTime"},
      {INT64_MIN, L"Invalid DateTime"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.time);
    EXPECT_EQ(FormatListTime(test.time), test.text);
  }
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
