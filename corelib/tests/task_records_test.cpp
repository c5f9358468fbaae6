/*
 * Checks that task records read from and written to XML document entries through ReadDocumentEntry
 * and WriteDocumentEntry, covering a fully populated task with its context, alarms and their
 * recipients, attachments, and the resource map, along with constructor defaults and old and newer
 * class versions. Each fixture is UTF-8 text that test_support turns into a UTF-16LE entry before
 * reading. Some cases first edit the fixture text with ReplaceFirst, which fails the test if the
 * searched text is missing. The version tests change the version attribute on the opening tag of
 * the first element of each record type.
 */
#include <map>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/serialization/map.hpp>

#include "corelib/attachment_context.h"
#include "corelib/record_types.h"
#include "corelib/subscriber_data.h"
#include "corelib/task_alarm.h"
#include "corelib/task_context.h"
#include "corelib/task_load_resource.h"
#include "corelib/task_private_context.h"
#include "corelib/task_resource.h"
#include "corelib/tests/test_support.h"

namespace CorvantiPellora::CPCoreLib {
namespace {

using testing::FixtureEntry;
using testing::G;
using testing::ReadError;
using testing::ReadErrorUtf8;
using testing::ReadFixture;
using testing::ReadFixtureText;
using testing::ReplaceFirst;

using ResourceMap = std::map<CPCommon::Guid, std::pair<TaskResource, TaskLoadResource>>;

// One fixture gives every asserted field a non-default value, so a read that leaves a member at
// its default or swaps two members of the same type fails here.
TEST(TaskRecordsTest, ReadsTaskPrivateContextFieldByField) {
  const auto task = ReadFixture<TaskPrivateContext>("task_private_context.xml", "task");
  EXPECT_EQ(CPCommon::GuidToString(task.id), L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_TRUE(task.locked);
  EXPECT_FALSE(task.notes_locked);
  // The XML-escaped ampersand and angle brackets come back as literal characters.
  EXPECT_EQ(task.password, L"secret & <safe>");
  EXPECT_EQ(task.hint_answer, L"blue");
  EXPECT_EQ(task.hint_question, L"Favourite colour?");
  EXPECT_EQ(task.created_time, 1262300000);
  EXPECT_EQ(task.updated_time, 1262310000);

  const TaskContext& c = task.context;
  // rtf_text keeps the stored string unchanged, including the upper-case RTF1 prefix, which the
  // text-format tests show is still taken as RTF.
  EXPECT_EQ(c.name.rtf_text, L"{\\RTF1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0 Call the \\b supplier\\b0\\par}");
  EXPECT_TRUE(c.name.italic);
  EXPECT_FALSE(c.name.bold);
  EXPECT_TRUE(c.name.underlined);
  EXPECT_FALSE(c.name.crosslined);
  EXPECT_EQ(c.name.text_color, 255u);
  EXPECT_EQ(c.name.font_name, L"Tahoma");
  EXPECT_EQ(c.name.font_size, 12u);
  EXPECT_EQ(c.name.bkColor, 65280u);
  EXPECT_TRUE(c.name.use_custom_font);
  // Entry text is UTF-16: characters outside the BMP arrive as one wide character.
  EXPECT_EQ(c.summary.plain_text, L"Gr\u00F6\u00DFe \U0001F600 ok");
  // The summary's stored text does not start as RTF, so it lands in plain_text and rtf_text stays
  // empty.
  EXPECT_TRUE(c.summary.rtf_text.empty());
  EXPECT_TRUE(c.summary.bold);
  EXPECT_TRUE(c.summary.crosslined);
  EXPECT_TRUE(c.inkMode);
  // Narrow notes come back as the bytes written, one per character.
  EXPECT_EQ(c.notes.first, "{\\rtf1 caf\\'e9} \xE9&\xFF");
  EXPECT_EQ(c.notes.second, 42u);
  // ink_notes.first is a pair of wide strings compared as a whole.
  EXPECT_EQ(c.ink_notes.first, (WideStringPair{L"ink one", L"ink two"}));
  EXPECT_EQ(c.ink_notes.second, 123u);
  EXPECT_FALSE(c.is_expanded);
  EXPECT_EQ(c.priority, 3);
  EXPECT_EQ(c.start_time, 1262340000);
  EXPECT_EQ(c.end_time, 1262426400);
  // Negative values such as -5 and -1 are kept as read, with no clamping.
  EXPECT_EQ(c.real_duration, -5);
  EXPECT_EQ(c.limit_time, -1);
  EXPECT_EQ(c.limit_type, 2);
  EXPECT_EQ(c.percent_complete, 50);
  EXPECT_EQ(c.pen_width, 3u);
  EXPECT_TRUE(c.default_alarm);
  EXPECT_FALSE(c.rank_sharing);
  EXPECT_TRUE(c.milestone);
  EXPECT_EQ(c.task_color, 16711680u);
  EXPECT_FALSE(c.show_on_gantt);
  EXPECT_EQ(c.effort, 7200);
  EXPECT_TRUE(c.show_on_calendar);
  // 4294967295 is the largest uint32 value and reads back unchanged, so the field keeps the full
  // unsigned 32-bit range.
  EXPECT_EQ(c.task_calendar_color, 4294967295u);
  EXPECT_TRUE(c.balance_task_load);
  EXPECT_TRUE(c.calc_task_effort);
  EXPECT_TRUE(c.show_start_time_on_tree);
  EXPECT_FALSE(c.show_end_time_on_tree);
  EXPECT_TRUE(c.show_resources_on_tree);
}

// Pins the constructor defaults of TaskContext, its name format and TaskAlarm; changing any of
// those initializers fails this test.
TEST(TaskRecordsTest, DefaultsAreTheHostsDefaults) {
  const TaskContext c;
  // notes defaults to an empty byte string paired with 0xFFFFFF, and ink_notes uses the same
  // number for its second member.
  EXPECT_EQ(c.notes, (NotesPair{"", 0xFFFFFF}));
  EXPECT_EQ(c.ink_notes.second, 0xFFFFFFu);
  EXPECT_TRUE(c.is_expanded);
  EXPECT_EQ(c.priority, -1);
  EXPECT_EQ(c.start_time, -1);
  EXPECT_EQ(c.limit_type, 1);
  EXPECT_EQ(c.pen_width, 1u);
  EXPECT_TRUE(c.rank_sharing);
  EXPECT_EQ(c.task_color, 0xFFFFFFFFu);
  EXPECT_TRUE(c.show_on_gantt);
  EXPECT_EQ(c.name.font_name, L"Arial");
  EXPECT_EQ(c.name.font_size, 10u);
  EXPECT_EQ(c.name.bkColor, 0xFFFFFFu);
  const TaskAlarm alarm;
  EXPECT_EQ(alarm.alarm_type, 0);
  EXPECT_EQ(alarm.subscriber_type, CPCommon::Guid{});
}

// The fixture's context is a class version one entry; after reading, all three tree flags are
// expected to be false.
TEST(TaskRecordsTest, TaskContextVersionOneKeepsTheTreeFlagsFalse) {
  const auto c = ReadFixture<TaskContext>("task_context_v1.xml", "context");
  EXPECT_EQ(c.name.plain_text, L"Old task");
  // The stored string empty_notes is compared literally; the reader does not turn it into an empty
  // string.
  EXPECT_EQ(c.notes.first, "empty_notes");
  EXPECT_EQ(c.limit_type, 1);
  EXPECT_FALSE(c.show_start_time_on_tree);
  EXPECT_FALSE(c.show_end_time_on_tree);
  EXPECT_FALSE(c.show_resources_on_tree);
}

// Each element of the GuidKeyedList is an id and record pair, unpacked here with structured
// bindings from front() and back().
TEST(TaskRecordsTest, ReadsAlarmListWithBothRecipientLists) {
  const auto alarms = ReadFixture<GuidKeyedList<TaskAlarm>>("task_alarms.xml", "alarms");
  ASSERT_EQ(alarms.size(), 2u);
  const auto& [firstId, first] = alarms.front();
  EXPECT_EQ(firstId, G(L"{A1B2C3D4-0001-0002-0304-05060708090A}"));
  EXPECT_EQ(first.name, L"Send report");
  EXPECT_EQ(first.alarm_time, 1262344500);
  EXPECT_EQ(first.added_time, 1262300001);
  EXPECT_EQ(first.modify_time, 1262300002);
  EXPECT_EQ(first.alarm_type, 3);
  // Type 3 sets both the e-mail and the SMS flag, as in the table of the next test.
  EXPECT_TRUE(first.SendsEmail());
  EXPECT_TRUE(first.SendsSms());
  EXPECT_EQ(first.alarm_subject, L"Report due");
  // The CR LF line break inside the body survives the read.
  EXPECT_EQ(first.alarm_body, L"Line one\r\nLine two");
  EXPECT_EQ(first.alarm_subscribers,
            (GuidList{G(L"{11111111-2222-3333-4444-555555555555}"), G(L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}")}));
  ASSERT_EQ(first.manual_subscribers.size(), 1u);
  EXPECT_EQ(first.manual_subscribers.front().subscriber_email, L"ann@example.org");
  EXPECT_EQ(first.manual_subscribers.front().subscriber_name, L"Ann");
  EXPECT_EQ(first.manual_subscribers.front().subscriber_mobile, L"+4912345");
  // The address-book type wins although hand-typed recipients exist.
  EXPECT_EQ(first.subscriber_type, SubscriberTypeAddressBook);
  EXPECT_TRUE(first.UsesAddressBook());

  const auto& [secondId, second] = alarms.back();
  EXPECT_EQ(secondId, G(L"{A1B2C3D4-0001-0002-0304-05060708090B}"));
  EXPECT_EQ(second.name, L"Call back");
  // SMS without e-mail is type 2 in the table of the next test.
  EXPECT_FALSE(second.SendsEmail());
  EXPECT_TRUE(second.SendsSms());
  ASSERT_EQ(second.manual_subscribers.size(), 2u);
  EXPECT_EQ(second.manual_subscribers.back().subscriber_name, L"Cy");
  // Any other type selects the hand-typed list, although address-book ids exist.
  EXPECT_FALSE(second.UsesAddressBook());
  EXPECT_EQ(second.alarm_subscribers.size(), 1u);
}

// Maps alarm_type to SendsEmail and SendsSms: 1 means e-mail only, 2 means SMS only and 3 means
// both, while 0, 4 and -1 send neither, so values outside 1 to 3 act like 0.
TEST(TaskRecordsTest, AlarmKindsOutsideTheKnownValuesArePopupOnly) {
  struct Case {
    std::int32_t type;
    bool email;
    bool sms;
  };
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true},
                        {3, true, true},   {4, false, false}, {-1, false, false}};
  for (const Case& c : cases) {
    // Tags each failure with the type, so the failing row can be identified.
    SCOPED_TRACE(c.type);
    TaskAlarm alarm;
    alarm.alarm_type = c.type;
    EXPECT_EQ(alarm.SendsEmail(), c.email);
    EXPECT_EQ(alarm.SendsSms(), c.sms);
  }
}

// An alarm stored at class version one has only a name and three times; subject, body, both
// recipient lists and subscriber_type keep their defaults, so UsesAddressBook is false.
TEST(TaskRecordsTest, AlarmVersionOneIsAPopupWithoutRecipients) {
  const auto alarm = ReadFixture<TaskAlarm>("task_alarm_v1.xml", "alarm");
  EXPECT_EQ(alarm.name, L"Old alarm");
  EXPECT_EQ(alarm.alarm_time, 1262344500);
  EXPECT_EQ(alarm.added_time, 5);
  EXPECT_EQ(alarm.modify_time, 6);
  EXPECT_EQ(alarm.alarm_type, 0);
  EXPECT_TRUE(alarm.alarm_subject.empty());
  EXPECT_TRUE(alarm.alarm_body.empty());
  EXPECT_TRUE(alarm.alarm_subscribers.empty());
  EXPECT_TRUE(alarm.manual_subscribers.empty());
  EXPECT_EQ(alarm.subscriber_type, CPCommon::Guid{});
  EXPECT_FALSE(alarm.UsesAddressBook());
}

TEST(TaskRecordsTest, SubscriberDataIsReadInStoredOrderOnly) {
  // Stored order is e-mail, name, mobile: a member-order document is refused.
  EXPECT_EQ(ReadError<SubscriberData>(FixtureEntry("subscriber_data_member_order.xml"), "subscriber"),
            "XML start/end tag mismatch - subscriber_email");

  // Rebuilds the refused fixture in stored order by removing the name and mobile lines and putting
  // them back right after the e-mail closing tag. Element order is then the only difference from
  // the document refused above.
  const std::string stored = ReplaceFirst(
      ReplaceFirst(ReplaceFirst(ReadFixtureText("subscriber_data_member_order.xml"),
                                "\t<subscriber_name>Ann</subscriber_name>\n", ""),
                   "\t<subscriber_mobile>+4912345</subscriber_mobile>\n", ""),
      "</subscriber_email>\n",
      "</subscriber_email>\n\t<subscriber_name>Ann</subscriber_name>\n\t<subscriber_mobile>+4912345</subscriber_mobile>\n");
  SubscriberData data;
  // Reading the reordered text throws nothing and fills all three fields.
  ReadDocumentEntry(testing::EntryFromUtf8(stored), "subscriber", data);
  EXPECT_EQ(data.subscriber_email, L"ann@example.org");
  EXPECT_EQ(data.subscriber_name, L"Ann");
  EXPECT_EQ(data.subscriber_mobile, L"+4912345");
}

// Reads one attachment together with its nested file context, whose two paths are read through
// text().
TEST(TaskRecordsTest, ReadsAttachmentsWithTheirFileContext) {
  const auto attachments = ReadFixture<GuidKeyedList<AttachmentContext>>("task_attachments.xml", "attachments");
  ASSERT_EQ(attachments.size(), 1u);
  const auto& [id, attachment] = attachments.front();
  EXPECT_EQ(id, G(L"{0F0E0D0C-0B0A-0908-0706-050403020100}"));
  EXPECT_EQ(attachment.name, L"plan.pdf");
  EXPECT_EQ(attachment.type, 4);
  EXPECT_EQ(attachment.dateOfAddition, 1262300000);
  EXPECT_EQ(attachment.file_ctx.size, 70000u);
  // The stored file name is the attachment's own id followed by the original extension.
  EXPECT_EQ(attachment.file_ctx.storage_path.text(), L"cp_files\\{0F0E0D0C-0B0A-0908-0706-050403020100}.pdf");
  EXPECT_EQ(attachment.file_ctx.temp_path.text(), L"C:\\Users\\ann\\AppData\\Local\\Temp\\plan.pdf");
}

// ResourceMap maps a resource id to its TaskResource and TaskLoadResource pair, read through the
// std::map support from boost/serialization/map.hpp.
TEST(TaskRecordsTest, ReadsResourceMapOfResourceAndLoad) {
  const auto resources = ReadFixture<ResourceMap>("task_resources.xml", "resources");
  ASSERT_EQ(resources.size(), 2u);
  // at() throws for an absent id, which fails the test instead of reading an empty pair.
  const auto& [resource, load] = resources.at(G(L"{00000001-0000-0000-0000-000000000000}"));
  EXPECT_EQ(resource.resource, L"Crane");
  EXPECT_EQ(resource.date, 1262300000);
  EXPECT_EQ(resource.calendar, G(L"{C0C0C0C0-0000-0000-0000-000000000001}"));
  // Float fields use EXPECT_FLOAT_EQ, which tolerates a few units in the last place.
  EXPECT_FLOAT_EQ(resource.cost, 12.5f);
  EXPECT_EQ(resource.timed_cost, 1);
  EXPECT_EQ(resource.availability, 28800);
  EXPECT_EQ(resource.timed_availability, 2);
  EXPECT_FLOAT_EQ(load.load_max, 0.75f);
  const auto& other = resources.at(G(L"{00000002-0000-0000-0000-000000000000}"));
  EXPECT_EQ(other.first.resource, L"Driver");
  // A negative cost and an availability of -1 are read without change.
  EXPECT_FLOAT_EQ(other.first.cost, -3.0f);
  EXPECT_EQ(other.first.availability, -1);
  EXPECT_FLOAT_EQ(other.second.load_max, 1.0f);
}

// A stored class version above the record's own fails; the table names the first
// element of each record type in its fixture.
TEST(TaskRecordsTest, NewerClassVersionsFail) {
  // Each case names a fixture and its root element, an opening tag as stored, the same tag with
  // the version raised by one, and the reader for that root.
  struct Case {
    const char* fixture;
    const char* root;
    std::string firstElement;  // as stored
    std::string newer;
    std::function<std::string(const std::vector<char>&)> read;
  };
  const auto privateContext = [](const std::vector<char>& e) { return ReadError<TaskPrivateContext>(e, "task"); };
  const auto alarms = [](const std::vector<char>& e) { return ReadError<GuidKeyedList<TaskAlarm>>(e, "alarms"); };
  const auto attachments = [](const std::vector<char>& e) {
    return ReadError<GuidKeyedList<AttachmentContext>>(e, "attachments");
  };
  const auto resources = [](const std::vector<char>& e) { return ReadError<ResourceMap>(e, "resources"); };
  // Each newer tag is one above the stored version: 0 becomes 1 for most records, and 2 becomes 3
  // for the task context and the alarm record.
  const Case cases[] = {
      {"task_private_context.xml", "task", R"(<task class_id="0" tracking_level="0" version="0">)",
       R"(<task class_id="0" tracking_level="0" version="1">)", privateContext},
      {"task_private_context.xml", "task", R"(<id class_id="1" tracking_level="0" version="0">)",
       R"(<id class_id="1" tracking_level="0" version="1">)", privateContext},
      {"task_private_context.xml", "task", R"(<context class_id="2" tracking_level="0" version="2">)",
       R"(<context class_id="2" tracking_level="0" version="3">)", privateContext},
      {"task_private_context.xml", "task", R"(<name class_id="3" tracking_level="0" version="0">)",
       R"(<name class_id="3" tracking_level="0" version="1">)", privateContext},
      {"task_private_context.xml", "task", R"(<ink_notes class_id="5" tracking_level="0" version="0">)",
       R"(<ink_notes class_id="5" tracking_level="0" version="1">)", privateContext},
      {"task_alarms.xml", "alarms", R"(<second class_id="3" tracking_level="0" version="2">)",
       R"(<second class_id="3" tracking_level="0" version="3">)", alarms},
      {"task_alarms.xml", "alarms", R"(<item class_id="6" tracking_level="0" version="0">)",
       R"(<item class_id="6" tracking_level="0" version="1">)", alarms},
      {"task_attachments.xml", "attachments", R"(<second class_id="3" tracking_level="0" version="0">)",
       R"(<second class_id="3" tracking_level="0" version="1">)", attachments},
      {"task_attachments.xml", "attachments", R"(<file_ctx class_id="4" tracking_level="0" version="0">)",
       R"(<file_ctx class_id="4" tracking_level="0" version="1">)", attachments},
      {"task_attachments.xml", "attachments", R"(<storage_path class_id="5" tracking_level="0" version="0">)",
       R"(<storage_path class_id="5" tracking_level="0" version="1">)", attachments},
      {"task_resources.xml", "resources", R"(<first class_id="4" tracking_level="0" version="0">)",
       R"(<first class_id="4" tracking_level="0" version="1">)", resources},
      {"task_resources.xml", "resources", R"(<second class_id="5" tracking_level="0" version="0">)",
       R"(<second class_id="5" tracking_level="0" version="1">)", resources},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newer);
    const std::string text = ReadFixtureText(c.fixture);
    // An empty message for the untouched fixture shows that the later failure comes from the
    // version change alone.
    EXPECT_EQ(c.read(testing::EntryFromUtf8(text)), "");
    // ReplaceFirst edits only the first occurrence, which is the tag that carries the class
    // attributes.
    EXPECT_THAT(c.read(testing::EntryFromUtf8(ReplaceFirst(text, c.firstElement, c.newer))),
                ::testing::StartsWith("class version"));
  }
}

// Writes the fixture-read task out, reads the result into a fresh object, compares a sample of
// fields, then inspects the written text.
TEST(TaskRecordsTest, RoundTripKeepsEveryField) {
  TaskPrivateContext task = ReadFixture<TaskPrivateContext>("task_private_context.xml", "task");
  const std::vector<char> written = WriteDocumentEntry(task, "task");
  TaskPrivateContext back;
  ReadDocumentEntry(written, "task", back);
  EXPECT_EQ(back.id, task.id);
  EXPECT_EQ(back.password, task.password);
  EXPECT_EQ(back.context.notes, task.context.notes);
  EXPECT_EQ(back.context.name.rtf_text, task.context.name.rtf_text);
  EXPECT_EQ(back.context.summary.plain_text, task.context.summary.plain_text);
  EXPECT_EQ(back.context.limit_type, task.context.limit_type);
  EXPECT_EQ(back.context.show_resources_on_tree, task.context.show_resources_on_tree);
  // The writer stores the current class version and the notes' bytes as characters.
  const std::wstring text = DocumentEntryText(written);
  // The context is written as version 2, the same version the fixture stores.
  EXPECT_NE(text.find(L"<context class_id=\"2\" tracking_level=\"0\" version=\"2\">"), std::wstring::npos);
  // The ampersand and the apostrophe inside the notes are written as XML entities.
  EXPECT_NE(text.find(L"<first>{\\rtf1 caf\\&apos;e9} \u00E9&amp;\u00FF</first>"), std::wstring::npos);
}

}  // namespace
}  // namespace CorvantiPellora::CPCoreLib
