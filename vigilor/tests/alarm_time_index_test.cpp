// CollectAlarmsInWindow against the predicate form it replaces for the popups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/guid.h"
#include "tools/sample_documents/document_writer.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/internal/document_walk.h"
#include "vigilor/tests/engine_test_support.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::EngineEvents;
using Testing::Narrow;
using Testing::TempFolder;
namespace Sample = SampleDocuments;

// The largest end bound, so a window from 0 reaches every alarm time.
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
// The smallest start bound; the last table case shows a negative start admits every alarm.
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();

// The first field keeps ids of different kinds apart and only the low byte of n is kept, so n must
// stay below 256 for ids of one kind to differ.
CPCommon::Guid Id(std::uint32_t kind, std::uint32_t n) {
  return CPCommon::Guid{kind, 0, 0, {0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(n)}};
}

std::string Line(const Recipient& recipient) {
  return Narrow(recipient.first) + "=" + Narrow(recipient.second);
}

// Every field of an alarm on one line, so that a mismatch shows what differs.
std::string Line(const FiredAlarm& alarm) {
  std::string line = std::to_string(alarm.time) + " " + Narrow(alarm.name) + " | " + Narrow(alarm.task_name) + " | " +
                     Narrow(alarm.id.file_name) + " " + Narrow(alarm.id.proj_id) + " " + Narrow(alarm.id.task_id) +
                     " " + Narrow(alarm.id.alarm_id) + " | " + std::to_string(alarm.type) + " " +
                     Narrow(alarm.subject) + " " + Narrow(alarm.body) + " |";
  // Each of the three recipient lists ends with its own " |", so an empty list still shows and a
  // recipient in the wrong list changes the line.
  for (const RecipientList* list : {&alarm.recipients, &alarm.email_recipients, &alarm.sms_recipients}) {
    for (const Recipient& recipient : *list) line += " " + Line(recipient);
    line += " |";
  }
  return line;
}

std::vector<std::string> Lines(const FiredAlarmList& alarms) {
  std::vector<std::string> lines;
  for (const FiredAlarm& alarm : alarms) lines.push_back(Line(alarm));
  return lines;
}

// The id, name, subject and body all carry n, so every alarm of a document reads differently in
// Line.
Sample::Alarm TimedAlarm(std::uint32_t n, std::int64_t time, std::int32_t kind = Sample::kPopupOnly) {
  Sample::Alarm alarm;
  alarm.id = Id(0xA0000000u, n);
  alarm.name = L"Alarm " + std::to_wstring(n);
  alarm.alarm_time = time;
  alarm.alarm_type = kind;
  alarm.alarm_subject = L"Subject " + std::to_wstring(n);
  alarm.alarm_body = L"Body " + std::to_wstring(n);
  return alarm;
}

Sample::Task MakeTask(std::uint32_t n, std::vector<Sample::Alarm> alarms) {
  Sample::Task task;
  task.id = Id(0x70000000u, n);
  task.name.text = L"Task " + std::to_wstring(n);
  task.alarms = std::move(alarms);
  return task;
}

// Walk order and time order disagree: a subtask and a later project hold earlier
// alarms; times repeat within a task and across tasks; some alarms are at 0; some
// name address-book and typed-in recipients, and one task is in ink mode.
Sample::SampleDocument MixedDocument(std::int64_t shift = 0) {
  Sample::SampleDocument document;
  // The two subscribers' guids are what the address-book alarm below names.
  const CPCommon::Guid ann = Id(0x88000000u, 1);
  const CPCommon::Guid bob = Id(0x88000000u, 2);
  document.address_book.subscribers_list = {{ann, L"Ann", L"+1555001", L"ann@example.org"},
                                            {bob, L"Bob", L"+1555002", L"bob@example.org"}};

  Sample::Alarm booked = TimedAlarm(1, 200 + shift, Sample::kEmailAndSms);
  booked.subscriber_type = Sample::kSubscriberTypeAddressBook;
  // Listed in the reverse of the address book's order, so any reordering of recipients shows in
  // the line.
  booked.alarm_subscribers = {bob, ann};
  Sample::Alarm typed = TimedAlarm(2, 100 + shift, Sample::kSms);
  typed.manual_subscribers = {{L"Tom", L"+100", L"tom@x.org"}};
  Sample::Task parent = MakeTask(1, {booked, typed, TimedAlarm(3, 200 + shift)});
  // Alarms at 0 ignore shift, so MixedDocument(1000) moves eight of the ten alarms and leaves the
  // two at 0.
  Sample::Task child = MakeTask(11, {TimedAlarm(4, 0), TimedAlarm(5, 100 + shift)});
  child.inkMode = true;
  child.subtasks.push_back(MakeTask(111, {TimedAlarm(6, 300 + shift)}));
  parent.subtasks.push_back(child);

  Sample::Project first;
  first.id = Id(0xB0000000u, 1);
  first.subtasks = {parent, MakeTask(2, {}), MakeTask(3, {TimedAlarm(7, 0), TimedAlarm(8, 400 + shift)})};
  Sample::Project second;
  second.id = Id(0xB0000000u, 2);
  second.subtasks = {MakeTask(4, {TimedAlarm(9, 100 + shift), TimedAlarm(10, 50 + shift)})};
  Sample::Project empty;
  empty.id = Id(0xB0000000u, 3);
  document.projects = {first, second, empty};
  return document;
}

class AlarmTimeIndexTest : public testing::Test {
 protected:
  void SetUp() override { Testing::UseFolderAsHome(home.path()); }

  // What the predicate form gives for the window, put in the documented order:
  // by time, equal times in walk order.
  FiredAlarmList Expected(const std::filesystem::path& path, std::int64_t start, std::int64_t end) {
    FiredAlarmList alarms;
    // Takes every alarm the predicate admits, then puts them in time order; stable_sort keeps
    // equal times in the order CollectAlarms gave them, which is what the window form must match.
    EXPECT_TRUE(engine.CollectAlarms(
        path, alarms, [start, end](const FiredAlarm& alarm) { return IsInTimeRange(alarm.time, start, end); }));
    std::stable_sort(alarms.begin(), alarms.end(),
                     [](const FiredAlarm& left, const FiredAlarm& right) { return left.time < right.time; });
    return alarms;
  }

  FiredAlarmList InWindow(const std::filesystem::path& path, std::int64_t start, std::int64_t end) {
    FiredAlarmList alarms;
    // The list starts empty, so the result holds only what this one call appended.
    EXPECT_TRUE(engine.CollectAlarmsInWindow(path, start, end, alarms));
    return alarms;
  }

  TempFolder home;
  EngineEvents events;
  AlarmsManager engine{events.Callbacks()};
  // Declared after home because it is built from it, and members initialise in declaration order;
  // engine likewise follows events, whose callbacks it takes.
  const std::filesystem::path plan = home / "Plan.cpd";
};

TEST_F(AlarmTimeIndexTest, GivesWhatThePredicateGivesForEveryWindow) {
  Sample::DocumentWriter().Write(plan, MixedDocument());
  // The window query works only on a loaded document; the last test shows an unloaded path gives
  // false.
  engine.FileSaved(plan);
  struct Case {
    const char* what;
    std::int64_t start, end;
    std::size_t count;  // how many of the ten alarms are inside
  };
  // The counts follow from the ten times 200, 100, 200, 0, 100, 300, 0, 400, 100 and 50: for [100,
  // 200], the three alarms at 100 and the two at 200 give 5, and [150, 250] takes only the two at
  // 200.
  const Case cases[] = {
      {"only the alarms at 0", 0, 0, 2},
      {"bounds equal to alarm times", 100, 200, 5},
      {"both bounds on repeated times", 100, 100, 3},
      {"one inside, between two", 150, 250, 2},
      {"between alarms", 101, 199, 0},
      {"after every alarm", 401, 1000, 0},
      {"from 0 to the largest time", 0, kLatest, 10},
      {"the last alarm at the end bound", 300, 400, 2},
      {"inverted: everything", 300, 100, 10},
      {"negative start: everything", -1, 100, 10},
      {"negative end: everything", 100, -1, 10},
      {"both negative and inverted: everything", -5, -10, 10},
      {"the earliest start: everything", kEarliest, 0, 10},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.what << " [" << test.start << ", " << test.end << "]");
    const FiredAlarmList expected = Expected(plan, test.start, test.end);
    // The count checks the fixture itself, so an edit to MixedDocument shows here and is not
    // hidden by both forms changing together.
    EXPECT_EQ(expected.size(), test.count);
    EXPECT_EQ(Lines(InWindow(plan, test.start, test.end)), Lines(expected));
  }
}

TEST_F(AlarmTimeIndexTest, AppendsAfterWhatTheListHolds) {
  Sample::DocumentWriter().Write(plan, MixedDocument());
  engine.FileSaved(plan);
  FiredAlarmList alarms;
  // The second call must append after the two alarms at 0 without sorting them into its own
  // results, which the concatenated expected list checks.
  ASSERT_TRUE(engine.CollectAlarmsInWindow(plan, 0, 0, alarms));
  ASSERT_TRUE(engine.CollectAlarmsInWindow(plan, 300, 400, alarms));
  FiredAlarmList expected = Expected(plan, 0, 0);
  const FiredAlarmList later = Expected(plan, 300, 400);
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(Lines(alarms), Lines(expected));
}

TEST_F(AlarmTimeIndexTest, FollowsTheDocumentWhenItIsSavedAgain) {
  Sample::DocumentWriter().Write(plan, MixedDocument());
  engine.FileSaved(plan);
  // Before the second save the latest alarm is at 400, so this window is empty.
  ASSERT_EQ(InWindow(plan, 1100, 1400).size(), 0u);

  // Every alarm but those at 0 moves 1000 seconds later.
  Sample::DocumentWriter().Write(plan, MixedDocument(1000));
  engine.FileSaved(plan);
  const FiredAlarmList moved = InWindow(plan, 1100, 1400);
  // After the shift, 1100 to 1400 holds the three at 1100, the two at 1200, one at 1300 and one at
  // 1400; the alarm at 1050 stays out.
  EXPECT_EQ(moved.size(), 7u);
  EXPECT_EQ(Lines(moved), Lines(Expected(plan, 1100, 1400)));
  // Nothing is left between 100 and 400, so the old times are no longer served after the save.
  EXPECT_EQ(InWindow(plan, 100, 400).size(), 0u);
  EXPECT_EQ(Lines(InWindow(plan, 0, 0)), Lines(Expected(plan, 0, 0)));
}

TEST_F(AlarmTimeIndexTest, ADocumentNotLoadedGivesFalseAndAppendsNothing) {
  const std::filesystem::path other = home / "Other.cpd";
  Sample::DocumentWriter().Write(plan, MixedDocument());
  Sample::DocumentWriter().Write(other, MixedDocument(1000));
  engine.SetFiles({plan, other});
  // SetFiles loaded both documents; the shifted one gives the same seven as after FileSaved.
  ASSERT_EQ(InWindow(other, 1100, 1400).size(), 7u);

  // Each failing call below must leave this one entry untouched.
  FiredAlarm sentinel;
  sentinel.name = L"kept";
  FiredAlarmList alarms{sentinel};
  // The window from -1 to -1 would admit every alarm, so false here comes from the path, not the
  // bounds.
  EXPECT_FALSE(engine.CollectAlarmsInWindow(home / "Never.cpd", -1, -1, alarms));

  engine.RemoveFile(other);
  EXPECT_FALSE(engine.CollectAlarmsInWindow(other, -1, -1, alarms));
  // Removing one document leaves the other one's results unchanged.
  EXPECT_EQ(Lines(InWindow(plan, 100, 200)), Lines(Expected(plan, 100, 200)));

  // SetFiles drops what it does not list and reads what it does.
  engine.SetFiles({other});
  EXPECT_FALSE(engine.CollectAlarmsInWindow(plan, -1, -1, alarms));
  EXPECT_EQ(Lines(InWindow(other, 1100, 1400)), Lines(Expected(other, 1100, 1400)));
  EXPECT_EQ(InWindow(other, 1100, 1400).size(), 7u);

  // A path made from raw bytes that was never loaded also fails.
  EXPECT_FALSE(engine.CollectAlarmsInWindow(std::filesystem::path(std::string("/tmp/\xff.cpd")), -1, -1, alarms));
  // After four failed calls the list still holds only the sentinel.
  EXPECT_EQ(Lines(alarms), Lines(FiredAlarmList{sentinel}));
}

TEST(FormatGuidTest, WritesTheRegistryForm) {
  // Zero, ascending and descending bytes, all ones, and fields with leading zeros, so the padding
  // of every field is checked.
  const CPCommon::Guid cases[] = {
      {},
      {0x01234567u, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {0xFEDCBA98u, 0x7654, 0x3210, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
      {0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x0000000Au, 0x000B, 0x000C, {0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E}},
  };
  for (const CPCommon::Guid& guid : cases) {
    const std::wstring expected = CPCommon::GuidToString(guid);
    SCOPED_TRACE(Narrow(expected));
    // GuidToString is the reference, so the two forms must agree character for character.
    EXPECT_EQ(internal::FormatGuid(guid), expected);
  }
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
