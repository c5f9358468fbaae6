// Documents written by the sample writer, read back by the document loader: every
// value that the keepers hand out comes back as it was described.

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/text_conversion.h"
#include "keepers/solution_keeper.h"
#include "storage/storage.h"
#include "storage/storage_manager.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"
#include "tools/sample_documents/tests/golden_document.h"

namespace CorvantiPellora::SampleDocuments {
namespace {

using KeepersLib::SolutionKeeper;
using KeepersLib::TaskKeeper;

// Every member of a task set away from its default.
Task FullTask(std::uint8_t n) {
  Task task;
  // Both ids are built from n, so FullTask(1) to FullTask(4) differ in their ids.
  task.id = testing::G(0x0A000000 + n, n);
  task.locked = true;
  task.notes_locked = true;
  task.password = L"secret";
  task.hint_question = L"Colour?";
  task.hint_answer = L"Blue";
  task.created_time = 1600000000 + n;
  task.updated_time = 1600000100 + n;
  task.inkMode = true;
  task.notes = "{\\rtf1\\ansi Notes " + std::to_string(n) + "\\par\r\n}";
  task.notesColor = 0x123456;
  task.ink_notes = {{L"ink one", L"ink two"}, 0x654321};
  task.is_expanded = false;
  task.priority = 7;
  task.start_time = 1600001000;
  task.end_time = 1600002000;
  // A negative duration and an effort beyond 32 bits check that sign and 64-bit width survive.
  task.real_duration = -42;
  task.limit_time = 1600003000;
  task.percent_complete = 55;
  task.limit_type = 3;
  task.pen_width = 4;
  task.default_alarm = true;
  task.rank_sharing = false;
  task.milestone = true;
  task.task_color = 0xFF00FF;
  task.show_on_gantt = false;
  task.effort = 9000000000;
  task.show_on_calendar = true;
  task.task_calendar_color = 0x00FF00;
  task.balance_task_load = true;
  task.calc_task_effort = true;
  task.show_start_time_on_tree = true;
  task.show_end_time_on_tree = true;
  task.show_resources_on_tree = true;
  // Every style flag is set away from its default. The text carries <, >, & and quotes, which must
  // come back unchanged.
  task.name = {L"Name <" + std::to_wstring(n) + L"> & \"more\"", true, true, true, true, 0x112233, L"Courier New",
               12, 0x445566, true};
  task.summary.text = L"Line one\r\nLine two";
  Alarm alarm;
  alarm.id = testing::G(0x0B000000 + n, n);
  // Non-ASCII characters check that wide text survives.
  alarm.name = L"Alarm \u00E9\u65E5";
  alarm.alarm_time = 1700000000;
  alarm.added_time = 1699990000;
  alarm.modify_time = 1699995000;
  alarm.alarm_type = kEmailAndSms;
  alarm.alarm_subject = L"Subject";
  alarm.alarm_body = L"Body\r\nsecond line";
  alarm.alarm_subscribers = {testing::G(0x88888888, 1), testing::G(0x77777777, 1)};
  alarm.manual_subscribers = {{L"Bob", L"+15550100", L"bob@example.org"}, {L"Eve", L"+15550101", L"eve@example.org"}};
  // Both recipient lists are filled under the address-book type, so both must come back whatever
  // the type.
  alarm.subscriber_type = kSubscriberTypeAddressBook;
  task.alarms.push_back(alarm);
  return task;
}

// Each test works in its own folder named by process id and test name, so concurrent runs do not
// share files. The folder is cleared before and after each test.
class DocumentRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("sample_round_trip_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "work");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes the document and reads it back. Each call overwrites the same file, which lets a test
  // loop over cases.
  std::unique_ptr<SolutionKeeper> Load(const SampleDocument& document, const WriteOptions& options = {}) {
    const std::filesystem::path path = folder_ / "document.plr";
    DocumentWriter(options).Write(path, document);
    return LoadFile(path);
  }

  // Loads any file through a StorageManager whose work folder is inside the test folder. It is
  // used directly for the committed example.
  std::unique_ptr<SolutionKeeper> LoadFile(const std::filesystem::path& path) {
    auto manager = std::make_shared<StorageLib::StorageManager>(folder_ / "work");
    manager->SetStorage(std::make_shared<StorageLib::Storage>(path));
    auto keeper = std::make_unique<SolutionKeeper>();
    keeper->Load(manager);
    return keeper;
  }

  std::filesystem::path folder_;
};

void ExpectText(const TextFormat& expected, const CPCoreLib::TaskTextFormat& actual) {
  // Whichever of rtf_text and plain_text the loader filled is compared. rtf_text wins when it is
  // not empty.
  const std::wstring stored = actual.rtf_text.empty() ? actual.plain_text : actual.rtf_text;
  EXPECT_EQ(stored, expected.text);
  EXPECT_EQ(actual.italic, expected.italic);
  EXPECT_EQ(actual.bold, expected.bold);
  EXPECT_EQ(actual.underlined, expected.underlined);
  EXPECT_EQ(actual.crosslined, expected.crosslined);
  EXPECT_EQ(actual.text_color, expected.text_color);
  EXPECT_EQ(actual.font_name, expected.font_name);
  EXPECT_EQ(actual.font_size, expected.font_size);
  EXPECT_EQ(actual.bkColor, expected.bkColor);
  EXPECT_EQ(actual.use_custom_font, expected.use_custom_font);
}

// The id comes separately because alarms come back as id-alarm pairs. Below alarm class version 2,
// only the name and the three times are stored, and the rest must read as defaults.
void ExpectAlarm(const Alarm& expected, const CPCommon::Guid& id, const CPCoreLib::TaskAlarm& actual,
                 unsigned int version) {
  SCOPED_TRACE(CPCommon::WideToUtf8(expected.name));
  EXPECT_EQ(id, expected.id);
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.alarm_time, expected.alarm_time);
  EXPECT_EQ(actual.added_time, expected.added_time);
  EXPECT_EQ(actual.modify_time, expected.modify_time);
  if (version < 2) {
    EXPECT_EQ(actual.alarm_type, kPopupOnly);
    EXPECT_TRUE(actual.alarm_subscribers.empty());
    EXPECT_TRUE(actual.manual_subscribers.empty());
    EXPECT_EQ(actual.subscriber_type, kSubscriberTypeManual);
    return;
  }
  EXPECT_EQ(actual.alarm_type, expected.alarm_type);
  EXPECT_EQ(actual.alarm_subject, expected.alarm_subject);
  EXPECT_EQ(actual.alarm_body, expected.alarm_body);
  EXPECT_EQ(std::vector<Guid>(actual.alarm_subscribers.begin(), actual.alarm_subscribers.end()),
            expected.alarm_subscribers);
  // ASSERT stops the test before the loop could walk past the actual list.
  ASSERT_EQ(actual.manual_subscribers.size(), expected.manual_subscribers.size());
  auto recipient = actual.manual_subscribers.begin();
  for (const ManualRecipient& want : expected.manual_subscribers) {
    EXPECT_EQ(recipient->subscriber_name, want.subscriber_name);
    EXPECT_EQ(recipient->subscriber_mobile, want.subscriber_mobile);
    EXPECT_EQ(recipient->subscriber_email, want.subscriber_email);
    ++recipient;
  }
  EXPECT_EQ(actual.subscriber_type, expected.subscriber_type);
}

// Recurses through subtasks, pairing them in the order GetSubtasks yields against the order
// described.
void ExpectTask(const Task& expected, TaskKeeper& actual, const ClassVersions& versions) {
  SCOPED_TRACE(CPCommon::WideToUtf8(expected.name.text));
  EXPECT_EQ(actual.GetId(), expected.id);
  const CPCoreLib::TaskPrivateContext context = actual.GetContext();
  EXPECT_EQ(context.id, expected.id);
  EXPECT_EQ(context.locked, expected.locked);
  EXPECT_EQ(context.notes_locked, expected.notes_locked);
  EXPECT_EQ(context.password, expected.password);
  EXPECT_EQ(context.hint_question, expected.hint_question);
  EXPECT_EQ(context.hint_answer, expected.hint_answer);
  EXPECT_EQ(context.created_time, expected.created_time);
  EXPECT_EQ(context.updated_time, expected.updated_time);
  const CPCoreLib::TaskContext& task = context.context;
  EXPECT_EQ(task.inkMode, expected.inkMode);
  EXPECT_EQ(task.notes.first, expected.notes);
  EXPECT_EQ(task.notes.second, expected.notesColor);
  EXPECT_EQ(task.ink_notes.first, expected.ink_notes.first);
  EXPECT_EQ(task.ink_notes.second, expected.ink_notes.second);
  EXPECT_EQ(task.is_expanded, expected.is_expanded);
  EXPECT_EQ(task.priority, expected.priority);
  EXPECT_EQ(task.start_time, expected.start_time);
  EXPECT_EQ(task.end_time, expected.end_time);
  EXPECT_EQ(task.real_duration, expected.real_duration);
  EXPECT_EQ(task.limit_time, expected.limit_time);
  EXPECT_EQ(task.percent_complete, expected.percent_complete);
  EXPECT_EQ(task.limit_type, expected.limit_type);
  EXPECT_EQ(task.pen_width, expected.pen_width);
  EXPECT_EQ(task.default_alarm, expected.default_alarm);
  EXPECT_EQ(task.rank_sharing, expected.rank_sharing);
  EXPECT_EQ(task.milestone, expected.milestone);
  EXPECT_EQ(task.task_color, expected.task_color);
  EXPECT_EQ(task.show_on_gantt, expected.show_on_gantt);
  EXPECT_EQ(task.effort, expected.effort);
  EXPECT_EQ(task.show_on_calendar, expected.show_on_calendar);
  EXPECT_EQ(task.task_calendar_color, expected.task_calendar_color);
  EXPECT_EQ(task.balance_task_load, expected.balance_task_load);
  EXPECT_EQ(task.calc_task_effort, expected.calc_task_effort);
  // The three tree flags exist only from task context version 2. Older documents must read them as
  // false whatever was described.
  const bool treeFlags = versions.taskContext >= 2;
  EXPECT_EQ(task.show_start_time_on_tree, treeFlags && expected.show_start_time_on_tree);
  EXPECT_EQ(task.show_end_time_on_tree, treeFlags && expected.show_end_time_on_tree);
  EXPECT_EQ(task.show_resources_on_tree, treeFlags && expected.show_resources_on_tree);
  ExpectText(expected.name, task.name);
  ExpectText(expected.summary, task.summary);

  const TaskKeeper::Alarms alarms = actual.GetAlarms();
  // ASSERT on the count keeps the pairwise walk over the alarms in range.
  ASSERT_EQ(alarms.size(), expected.alarms.size());
  auto alarm = alarms.begin();
  for (const Alarm& want : expected.alarms) {
    ExpectAlarm(want, alarm->first, alarm->second, versions.alarm);
    ++alarm;
  }
  const TaskKeeper::Subtasks subtasks = actual.GetSubtasks();
  ASSERT_EQ(subtasks.size(), expected.subtasks.size());
  auto subtask = subtasks.begin();
  for (const Task& want : expected.subtasks) ExpectTask(want, **subtask++, versions);
}

// Compares project ids, the whole task trees and the address book only. Links, calendars,
// resources and other solution records are not checked here.
void ExpectDocument(const SampleDocument& expected, SolutionKeeper& actual, const ClassVersions& versions = {}) {
  const auto projects = actual.GetProjects();
  ASSERT_EQ(projects.size(), expected.projects.size());
  auto project = projects.begin();
  for (const Project& want : expected.projects) {
    EXPECT_EQ((*project)->GetId(), want.id);
    const TaskKeeper::Subtasks tasks = (*project)->GetSubtasks();
    ASSERT_EQ(tasks.size(), want.subtasks.size());
    auto task = tasks.begin();
    for (const Task& wantTask : want.subtasks) ExpectTask(wantTask, **task++, versions);
    ++project;
  }

  const CPCoreLib::AddressBookData book = actual.GetAddressBook();
  // Below solution version 3 the address book is expected empty.
  const AddressBook& wantBook = versions.solution >= 3 ? expected.address_book : AddressBook{};
  ASSERT_EQ(book.subscribers_list.size(), wantBook.subscribers_list.size());
  auto subscriber = book.subscribers_list.begin();
  for (const Subscriber& want : wantBook.subscribers_list) {
    EXPECT_EQ(subscriber->id, want.id);
    EXPECT_EQ(subscriber->name, want.name);
    EXPECT_EQ(subscriber->telephone, want.telephone);
    EXPECT_EQ(subscriber->email, want.email);
    ++subscriber;
  }
  ASSERT_EQ(book.group_list.size(), wantBook.group_list.size());
  auto group = book.group_list.begin();
  for (const SubscriberGroup& want : wantBook.group_list) {
    EXPECT_EQ(group->id, want.id);
    EXPECT_EQ(group->name, want.name);
    EXPECT_EQ(std::vector<Guid>(group->subscribers_list.begin(), group->subscribers_list.end()),
              want.subscribers_list);
    ++group;
  }
}

// Adds to the golden document, which must hold at least one project with a task. FullTasks go two
// levels deep under its first task and one more at top level. A second project is added, and one
// record of each solution-level kind.
SampleDocument RichDocument() {
  SampleDocument document = testing::GoldenDocument();
  Task& parent = document.projects[0].subtasks[0];
  parent.subtasks.push_back(FullTask(1));
  parent.subtasks.back().subtasks.push_back(FullTask(2));
  document.projects[0].subtasks.push_back(FullTask(3));
  Project second;
  second.id = testing::G(0x11111111, 2);
  second.subtasks.push_back(FullTask(4));
  // Keys are given out of order, so the writer's sorting by key is exercised.
  second.properties = {{L"b", L"2"}, {L"a", L"1"}};
  second.thoghtpads.push_back({L"pad", L"text", 1, 2, 3, {4, 5}});
  document.projects.push_back(second);
  document.task_links.push_back({testing::G(1, 1), testing::G(1, 2), testing::G(1, 3), -5, L"link", 2});
  document.calendar.push_back({testing::G(2, 1), L"Standard", {false, 8, 17, 12, 13}, 2,
                               {{20, L"Holiday", 1700000000, true, {true, 0, 0, 0, 0}}}});
  document.resources.push_back({testing::G(3, 1), {L"Worker", testing::G(2, 1), 5, 2.5f, 1, 100, 2}});
  document.filters.push_back({testing::G(4, 1), L"Filter", {testing::G(1, 2)}, {}});
  document.multiview_sections.push_back({testing::G(5, 1), {{testing::G(5, 2), L"Stack", L"", 3, {second.id}}}});
  document.multiview_colors.push_back({L"Red", L"", 0xFF, 0});
  document.projects_versions.push_back({second.id, {{L"v1", L"id", 5, {10, L"cp_files\\{X}.plr", L""}}}});
  document.properties = {{L"key", L"value"}};
  return document;
}

TEST_F(DocumentRoundTripTest, EveryValueComesBack) {
  const SampleDocument document = RichDocument();
  const auto keeper = Load(document);
  ExpectDocument(document, *keeper);
}

// Three projects with three top-level tasks each, at depth 2 with one subtask per level, give 27
// tasks and 108 alarms. This is enough for every alarm kind and recipient form.
TEST_F(DocumentRoundTripTest, GeneratedDocumentComesBack) {
  GeneratorOptions options;
  options.projects = 3;
  options.tasksPerProject = 3;
  options.depth = 2;
  options.now = 1700000000;
  const SampleDocument document = MakeSampleDocument(options);
  const auto keeper = Load(document);
  ExpectDocument(document, *keeper);
}

TEST_F(DocumentRoundTripTest, OlderFormsComeBackWithTheirDefaults) {
  struct Case {
    const char* label;
    void (*change)(ClassVersions&);
  };
  // Each case lowers some class versions. The loader must then fill in defaults for the members
  // those versions do not store.
  const Case cases[] = {
      {"solution 1", [](ClassVersions& v) { v.solution = 1; }},
      {"solution 2", [](ClassVersions& v) { v.solution = 2; }},
      {"keepers 3", [](ClassVersions& v) { v.project = 3; v.task = 3; }},
      {"keepers 1", [](ClassVersions& v) { v.project = 1; v.task = 1; }},
      {"records 1", [](ClassVersions& v) {
         v.projectPrivate = 1; v.projectContext = 1; v.taskContext = 1; v.alarm = 1; v.thoughtpad = 1; v.stack = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteOptions options;
    c.change(options.versions);
    SampleDocument document = RichDocument();
    // The version element is written only by solution class version 2 or more, so it is lowered to
    // match.
    if (options.versions.solution < 2) document.version = options.versions.solution;
    const auto keeper = Load(document, options);
    ExpectDocument(document, *keeper, options.versions);
  }
}

// With document version 1, notes take the compressed form. Expecting the original notes shows they
// are decoded back.
TEST_F(DocumentRoundTripTest, OldDocumentNotesAreDecoded) {
  SampleDocument document = RichDocument();
  document.version = 1;
  const auto keeper = Load(document);
  ExpectDocument(document, *keeper);
}

// Regenerates the committed sample and compares it with what loads from the file, so these options
// must stay equal to the command in the README. The fixed now keeps the result independent of the
// clock.
TEST_F(DocumentRoundTripTest, CommittedExampleIsTheDocumentItsReadmeDescribes) {
  // The options of the command in examples/README.md.
  GeneratorOptions options;
  options.projects = 2;
  options.tasksPerProject = 2;
  options.subtasksPerTask = 1;
  options.depth = 1;
  options.alarmsPerTask = 4;
  options.now = 1767225600;
  options.seed = 1;
  // CP_SOURCE_DIR must be defined by the build for the path to resolve.
  const auto keeper = LoadFile(std::filesystem::path(CP_SOURCE_DIR) / "examples" / "sample.plr");
  ExpectDocument(MakeSampleDocument(options), *keeper);
}

}  // namespace
}  // namespace CorvantiPellora::SampleDocuments
