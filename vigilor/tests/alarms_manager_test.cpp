/*
 * Tests for AlarmsManager covering how it loads documents with FileSaved and SetFiles, keys them
 * by file, and walks their tasks into FiredAlarm records. The tests also cover how recipients are
 * resolved, how SMS alarms get one placeholder per project, how ignored alarm ids are kept and
 * pruned, and which callbacks fire. Each fixture test gets its own temporary folder as home, an
 * EngineEvents recorder whose callbacks append strings to `events.log`, and an engine built on
 * those callbacks. A document must be loaded through FileSaved or SetFiles before it can be
 * collected; for a file that is not loaded, CollectAlarms and CollectSmsAlarms return false and
 * add nothing.
 */
#include "vigilor/alarms_manager.h"

#include <gtest/gtest.h>

#include <map>

#include <stdexcept>

#include "common/guid.h"
#include "common/vigilor_exception.h"
#include "tools/sample_documents/document_writer.h"
#include "vigilor/document_key.h"
#include "vigilor/tests/engine_test_support.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::EngineEvents;
using Testing::Narrow;
using Testing::TempFolder;
namespace Sample = SampleDocuments;

// Going by the expectations below, these are the task ids carried by the fixture's alarms: kT1
// holds two alarms, kT11 is its subtask holding the caterer alarm, and kT2 holds the sketch alarm.
constexpr wchar_t kT1[] = L"{7A000000-0000-0000-0000-000000000001}";
constexpr wchar_t kT11[] = L"{7A000000-0000-0000-0000-000000000011}";
constexpr wchar_t kT2[] = L"{7A000000-0000-0000-0000-000000000002}";

// Narrows each alarm id so a whole ordered list can be checked with one EXPECT_EQ and printed
// readably when it fails.
std::vector<std::string> AlarmIds(const FiredAlarmList& alarms) {
  std::vector<std::string> ids;
  for (const FiredAlarm& alarm : alarms) {
    ids.push_back(Narrow(alarm.id.alarm_id));
  }
  return ids;
}

// Only ever called with well-formed literal GUID texts, so the parsed result is dereferenced
// directly.
CPCommon::Guid G(const wchar_t* text) {
  return *CPCommon::GuidFromString(text);
}

// Sets only the id and the alarm kind; every other field keeps its Sample::Alarm default, so no
// recipients are given.
Sample::Alarm SampleAlarm(const CPCommon::Guid& id, std::int32_t kind = Sample::kPopupOnly) {
  Sample::Alarm alarm;
  alarm.id = id;
  alarm.alarm_type = kind;
  return alarm;
}

// The members are declared in the order they must be built: `home` comes before `plan`, which is
// derived from it, and `events` comes before `engine`, whose callbacks come from it.
class AlarmsManagerTest : public testing::Test {
 protected:
  // Runs before each test, so everything the engine resolves against the home directory lands
  // inside this test's own folder.
  void SetUp() override { Testing::UseFolderAsHome(home.path()); }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot return a value. A failed
  // collection is recorded as a failure and yields an empty list. The default AlarmPredicate lets
  // every alarm through, as the four alarms collected from the fixture show.
  FiredAlarmList Collect(const std::filesystem::path& path) {
    FiredAlarmList alarms;
    EXPECT_TRUE(engine.CollectAlarms(path, alarms, AlarmPredicate()));
    return alarms;
  }

  TempFolder home;
  EngineEvents events;
  AlarmsManager engine{events.Callbacks()};
  const std::filesystem::path plan = home / "Plan.cpd";
};

TEST(IsInTimeRangeTest, Table) {
  struct Case {
    std::int64_t time, start, end;
    bool in;
  };
  // Both bounds are inclusive: 100 and 200 are in [100, 200], while 99 and 201 are not. A start
  // later than the end, or either bound at -1, counts as in range, so time 5 is in for (300, 200),
  // (-1, 200) and (100, -1). A zero-width range holds only its own point: 0 is in [0, 0], and 1 is
  // not.
  const Case cases[] = {
      {100, 100, 200, true},  {200, 100, 200, true},  {99, 100, 200, false}, {201, 100, 200, false},
      {5, 300, 200, true},    {5, -1, 200, true},     {5, 100, -1, true},    {150, 150, 150, true},
      {0, 0, 0, true},        {1, 0, 0, false},
  };
  for (const Case& test : cases) {
    // Names the failing row, since all the rows share one EXPECT.
    SCOPED_TRACE(testing::Message() << test.time << " in [" << test.start << ", " << test.end << "]");
    EXPECT_EQ(IsInTimeRange(test.time, test.start, test.end), test.in);
  }
}

TEST(AlarmsManagerSetupTest, EveryCallbackMustBeSet) {
  EngineEvents events;
  AlarmsManagerCallbacks callbacks = events.Callbacks();
  // Clearing even one callback makes the constructor throw; the engine accepts no partial set.
  callbacks.fileChanged = nullptr;
  EXPECT_THROW(AlarmsManager engine(callbacks), std::invalid_argument);
  // A default-constructed DocumentOpener is an empty std::function, and it is refused in the same
  // way as an empty callback.
  EXPECT_THROW(AlarmsManager engine(events.Callbacks(), DocumentOpener()), std::invalid_argument);
}

TEST_F(AlarmsManagerTest, WalksTasksDepthFirstAndFillsEveryField) {
  Testing::WriteFixtureDocument(plan);
  engine.FileSaved(plan);
  const FiredAlarmList alarms = Collect(plan);
  // Depth first: both alarms of task T1, then the alarm of its subtask T11, and only then the
  // alarm of the next task, T2.
  ASSERT_EQ(AlarmIds(alarms), (std::vector<std::string>{"{A1A00000-0000-0000-0000-000000000001}",
                                                         "{A1A00000-0000-0000-0000-000000000002}",
                                                         "{A1A00000-0000-0000-0000-000000000011}",
                                                         "{A1A00000-0000-0000-0000-000000000003}"}));
  // Each alarm id carries the document's file key, so ids from different documents never collide
  // even when their task and alarm GUIDs match.
  const std::wstring key = MakeFileKey(plan);
  const std::wstring project = Testing::kLaunchProject;

  const FiredAlarm& figures = alarms[0];
  EXPECT_EQ(figures.time, 1781000000);
  EXPECT_EQ(figures.name, L"Send the figures");
  // The quotes and the ampersand come back as plain text, so any escaping in the stored document
  // has been undone.
  EXPECT_EQ(figures.task_name, L"Review \"Q3\" & budget");
  EXPECT_EQ(figures.id, (AlarmId_t{key, kT1, L"{A1A00000-0000-0000-0000-000000000001}", project}));
  EXPECT_EQ(figures.type, 3);
  EXPECT_EQ(figures.subject, L"Figures <Q3>");
  // The subject keeps its angle brackets, and the newline in the body is kept.
  EXPECT_EQ(figures.body, L"Please send\nthe figures");

  const FiredAlarm& reminder = alarms[1];
  // The reminder has no time and type 0, meaning popup only.
  EXPECT_EQ(reminder.time, 0);
  EXPECT_EQ(reminder.type, 0);
  EXPECT_EQ(reminder.task_name, L"Review \"Q3\" & budget");
  EXPECT_TRUE(reminder.recipients.empty());  // a popup-only alarm has none, whatever its lists hold

  const FiredAlarm& caterer = alarms[2];
  EXPECT_EQ(caterer.id, (AlarmId_t{key, kT11, L"{A1A00000-0000-0000-0000-000000000011}", project}));
  EXPECT_EQ(caterer.task_name, L"Book the room");
  EXPECT_EQ(caterer.time, 1781000300);
  EXPECT_EQ(caterer.subject, L"Catering");
  EXPECT_EQ(caterer.body, L"Twelve people, noon");

  const FiredAlarm& sketch = alarms[3];
  EXPECT_EQ(sketch.id, (AlarmId_t{key, kT2, L"{A1A00000-0000-0000-0000-000000000003}", project}));
  EXPECT_EQ(sketch.name, L"Sketch it");
  EXPECT_EQ(sketch.task_name, L"");  // the task is in ink mode
  EXPECT_EQ(sketch.type, 1);
}

TEST_F(AlarmsManagerTest, RecipientsOfTheHandWrittenDocument) {
  Testing::WriteFixtureDocument(plan);
  engine.FileSaved(plan);
  const FiredAlarmList alarms = Collect(plan);
  ASSERT_EQ(alarms.size(), 4u);
  // Address book: the persons named, in the alarm's order, a repeated id repeated; the
  // group adds nobody (both its members are named) and the unknown id selects nobody;
  // the typed-in list is not consulted.
  const RecipientList figuresMail{{L"Ann \u00D6berg", L"ann@example.org"},
                                  {L"Bob", L"bob@example.org"},
                                  {L"Ann \u00D6berg", L"ann@example.org"}};
  const RecipientList figuresSms{{L"Ann \u00D6berg", L"+15550199"}, {L"Bob", L"+15550198"}, {L"Ann \u00D6berg", L"+15550199"}};
  EXPECT_EQ(alarms[0].email_recipients, figuresMail);
  EXPECT_EQ(alarms[0].sms_recipients, figuresSms);
  RecipientList all = figuresMail;
  all.insert(all.end(), figuresSms.begin(), figuresSms.end());
  // `recipients` is always the e-mail list followed by the SMS list; here that is three e-mail
  // entries and then three phone entries.
  EXPECT_EQ(alarms[0].recipients, all);

  // Typed in, SMS only: an empty number is kept.
  const RecipientList catererSms{{L"Cook", L"+15550100"}, {L"Front desk", L""}};
  // The first entry holds the cook's name and number, the second the front desk with an empty
  // number.
  EXPECT_EQ(alarms[2].recipients, catererSms);
  EXPECT_EQ(alarms[2].sms_recipients, catererSms);
  EXPECT_TRUE(alarms[2].email_recipients.empty());

  // A subscriber type that is not the address book's selects the typed-in list.
  EXPECT_EQ(alarms[3].recipients, (RecipientList{{L"Nobody", L""}}));
  // For the sketch alarm, which is type 1 (e-mail), the whole list is e-mail recipients.
  EXPECT_EQ(alarms[3].email_recipients, alarms[3].recipients);
  EXPECT_TRUE(alarms[3].sms_recipients.empty());
}

TEST_F(AlarmsManagerTest, RecipientsTable) {
  const CPCommon::Guid ann = G(L"{88888888-0000-0000-0000-000000000001}");
  const CPCommon::Guid bob = G(L"{88888888-0000-0000-0000-000000000002}");
  const CPCommon::Guid cat = G(L"{88888888-0000-0000-0000-000000000003}");
  const CPCommon::Guid team = G(L"{77777777-0000-0000-0000-000000000001}");
  const CPCommon::Guid pair = G(L"{77777777-0000-0000-0000-000000000002}");
  const CPCommon::Guid empty = G(L"{77777777-0000-0000-0000-000000000003}");
  const CPCommon::Guid ghosts = G(L"{77777777-0000-0000-0000-000000000004}");
  const CPCommon::Guid other = G(L"{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
  const std::vector<Sample::ManualRecipient> typed{{L"Tom", L"+100", L"tom@x.org"}, {L"Una", L"+200", L"una@x.org"}};
  struct Case {
    const char* what;
    std::int32_t kind;
    CPCommon::Guid subscriberType;
    std::vector<CPCommon::Guid> book;
    std::vector<Sample::ManualRecipient> manual;
    RecipientList email;
    RecipientList sms;
  };
  // From these rows: kind 1 fills e-mail, kind 2 fills SMS, kind 3 fills both, and kind 0 or 7
  // fills neither. Only the address-book subscriber type reads `book`; every other type reads the
  // typed-in list. With the address book, persons come first in the order listed, then group
  // members not yet present, each added once. For example, {team, cat, pair, ann} gives Cat, Ann,
  // then Bob from the groups, because Ann is already named. Unknown ids are skipped, and a person
  // named twice appears twice.
  const Case cases[] = {
      {"kind 0 with both lists", 0, Sample::kSubscriberTypeAddressBook, {ann}, typed, {}, {}},
      {"kind 1, typed in", 1, Sample::kSubscriberTypeManual, {ann}, typed,
       {{L"Tom", L"tom@x.org"}, {L"Una", L"una@x.org"}}, {}},
      {"kind 2, typed in", 2, Sample::kSubscriberTypeManual, {}, typed, {}, {{L"Tom", L"+100"}, {L"Una", L"+200"}}},
      {"kind 3, typed in: both e-mail pairs, then both phone pairs", 3, Sample::kSubscriberTypeManual, {}, typed,
       {{L"Tom", L"tom@x.org"}, {L"Una", L"una@x.org"}}, {{L"Tom", L"+100"}, {L"Una", L"+200"}}},
      {"kind 1, address book even with a typed-in list", 1, Sample::kSubscriberTypeAddressBook, {bob, ann}, typed,
       {{L"Bob", L"bob@example.org"}, {L"Ann", L"ann@example.org"}}, {}},
      {"kind 2, address book", 2, Sample::kSubscriberTypeAddressBook, {ann}, {}, {}, {{L"Ann", L"+15550199"}}},
      {"a group's id selects its members in the group's order", 3, Sample::kSubscriberTypeAddressBook, {team}, {},
       {{L"Bob", L"bob@example.org"}, {L"Ann", L"ann@example.org"}}, {{L"Bob", L"+15550198"}, {L"Ann", L"+15550199"}}},
      {"members come after the persons named, each once", 1, Sample::kSubscriberTypeAddressBook,
       {team, cat, pair, ann}, {},
       {{L"Cat", L"cat@example.org"}, {L"Ann", L"ann@example.org"}, {L"Bob", L"bob@example.org"}}, {}},
      {"an empty group and a group of unknown ids select nobody", 2, Sample::kSubscriberTypeAddressBook,
       {empty, ghosts}, {}, {}, {}},
      {"unknown ids are skipped, repeated ones repeated", 1, Sample::kSubscriberTypeAddressBook,
       {other, ann, ann}, {}, {{L"Ann", L"ann@example.org"}, {L"Ann", L"ann@example.org"}}, {}},
      {"any other subscriber type means typed in", 2, other, {ann}, typed, {}, {{L"Tom", L"+100"}, {L"Una", L"+200"}}},
      {"empty lists", 3, Sample::kSubscriberTypeManual, {}, {}, {}, {}},
      {"kind 7 counts as popup only", 7, Sample::kSubscriberTypeManual, {}, typed, {}, {}},
  };
  // Gives each row its own file, so every row is loaded as a new document instead of replacing the
  // previous row's document in the shared engine.
  int n = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Sample::SampleDocument document;
    // The book is rebuilt for each row with three persons and four groups: one ordered group, one
    // that repeats a member, one empty, and one whose only member is an unknown id.
    document.address_book.subscribers_list = {{ann, L"Ann", L"+15550199", L"ann@example.org"},
                                              {bob, L"Bob", L"+15550198", L"bob@example.org"},
                                              {cat, L"Cat", L"+15550197", L"cat@example.org"}};
    document.address_book.group_list = {
        {team, L"Team", {bob, ann}}, {pair, L"Pair", {ann, bob, ann}}, {empty, L"Empty", {}}, {ghosts, L"Gone", {other}}};
    Sample::Project project;
    project.id = G(L"{C0000000-0000-0000-0000-000000000001}");
    Sample::Task task;
    task.id = G(L"{C0000000-0000-0000-0000-000000000002}");
    task.name.text = L"Task";
    Sample::Alarm alarm;
    alarm.id = G(L"{C0000000-0000-0000-0000-000000000003}");
    alarm.alarm_type = test.kind;
    alarm.subscriber_type = test.subscriberType;
    alarm.alarm_subscribers = test.book;
    alarm.manual_subscribers = test.manual;
    task.alarms.push_back(alarm);
    project.subtasks.push_back(task);
    document.projects.push_back(project);
    const std::filesystem::path path = home / ("recipients" + std::to_string(n++) + ".cpd");
    Sample::DocumentWriter().Write(path, document);
    engine.FileSaved(path);
    // Collect is called right after FileSaved, so the alarm comes from this row's freshly written
    // file.
    const FiredAlarmList alarms = Collect(path);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].email_recipients, test.email);
    EXPECT_EQ(alarms[0].sms_recipients, test.sms);
    RecipientList all = test.email;
    all.insert(all.end(), test.sms.begin(), test.sms.end());
    // The combined list checks the email-then-sms order for every row.
    EXPECT_EQ(alarms[0].recipients, all);
  }
}

TEST_F(AlarmsManagerTest, FileSavedAddsOnceAndThenReportsChanges) {
  Testing::WriteFixtureDocument(plan);
  // The first FileSaved of a path fires "added"; any later one for the same document fires
  // "changed".
  engine.FileSaved(plan);
  // Rewritten with another name for the sketch alarm, so the reload can be seen in the collected
  // alarms.
  Testing::WriteFixtureDocument(plan, {{"SKETCH_ALARM", "Sketch again"}});
  // Another spelling of the same path is the same document.
  std::filesystem::create_directories(home / "sub");
  // The dot and dot-dot segments resolve to the same file, so the call counts as a save of the
  // loaded document.
  engine.FileSaved(home.path() / "." / "sub" / ".." / "Plan.cpd");
  const std::string key = Narrow(MakeFileKey(plan));
  EXPECT_EQ(events.log, (std::vector<std::string>{"added " + key, "changed " + key}));
  EXPECT_EQ(Collect(plan).back().name, L"Sketch again");
  // GetFiles lists one path per document, built from its key and not from the spelling last used.
  EXPECT_EQ(engine.GetFiles(), PathList{KeyPath(MakeFileKey(plan))});
  EXPECT_TRUE(engine.HasFile(plan));

  // Linux names are case-sensitive: another case is another document.
  const std::filesystem::path lower = home / "plan.cpd";
  Testing::WriteFixtureDocument(lower);
  engine.FileSaved(lower);
  // A second key adds a second entry and fires "added", not "changed".
  EXPECT_EQ(events.log.back(), "added " + Narrow(MakeFileKey(lower)));
  EXPECT_EQ(engine.GetFiles().size(), 2u);
}

// The log is cleared so that any callback fired by a failed reload would show up.
TEST_F(AlarmsManagerTest, AnUnreadableDocumentThrowsCodeZeroAndKeepsTheOldOne) {
  Testing::WriteFixtureDocument(plan);
  engine.FileSaved(plan);
  events.log.clear();

  std::string damaged = Testing::Fixture("fixture_project_a.xml");
  // Cutting the project entry in half leaves XML that cannot be parsed.
  damaged.resize(damaged.size() / 2);
  const struct {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"file gone", [&] { std::filesystem::remove(plan); }},
      {"not a container", [&] { Testing::WriteTextFile(plan, "plain text"); }},
      {"project entry cut in half",
       [&] {
         Testing::WriteDocument(plan, {{L"Solution.xml", Testing::Fixture("fixture_solution.xml")},
                                       {std::wstring(Testing::kLaunchProject) + L".xml", damaged},
                                       {std::wstring(Testing::kEmptyProject) + L".xml",
                                        Testing::Fixture("fixture_project_b.xml")}});
       }},
      {"project entry missing",
       [&] { Testing::WriteDocument(plan, {{L"Solution.xml", Testing::Fixture("fixture_solution.xml")}}); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Each spoil overwrites the file, so the rows are independent even though they share one
    // loaded document.
    test.spoil();
    try {
      // A failed read is reported only through the exception; no callback fires and the loaded
      // alarms stay as they were.
      engine.FileSaved(plan);
      ADD_FAILURE() << "no exception";
    } catch (const VigilorException& error) {
      EXPECT_EQ(error.code(), 0);
    }
    EXPECT_TRUE(events.log.empty());
    EXPECT_EQ(Collect(plan).size(), 4u);  // the keeper read before is still served
  }
  // Never loaded and unreadable: nothing is added.
  EXPECT_THROW(engine.FileSaved(home / "absent.cpd"), VigilorException);
  EXPECT_FALSE(engine.HasFile(home / "absent.cpd"));
  EXPECT_TRUE(events.log.empty());
}

// Whatever goes wrong inside the opener, whether a standard exception, a VigilorException with
// another code, or no keeper returned, the caller sees a VigilorException with code 0.
TEST_F(AlarmsManagerTest, AnyOpenerFailureBecomesCodeZero) {
  const struct {
    const char* what;
    DocumentOpener opener;
  } cases[] = {
      {"standard exception", [](const std::filesystem::path&) -> std::shared_ptr<KeepersLib::SolutionKeeper> {
         throw std::runtime_error("broken");
       }},
      {"another code", [](const std::filesystem::path&) -> std::shared_ptr<KeepersLib::SolutionKeeper> {
         throw VigilorException(7);
       }},
      {"no keeper", [](const std::filesystem::path&) { return std::shared_ptr<KeepersLib::SolutionKeeper>(); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // A new engine is built for each row so its opener is the failing one; `plan` is never
    // written, and the opener is the only thing deciding the outcome.
    AlarmsManager failing(events.Callbacks(), test.opener);
    try {
      failing.FileSaved(plan);
      ADD_FAILURE() << "no exception";
    } catch (const VigilorException& error) {
      EXPECT_EQ(error.code(), 0);
    }
  }
  // None of the failures added a document or fired any other callback.
  EXPECT_TRUE(events.log.empty());
}

// A link or a hard link to a watched document names its file: the document, under
// the key it was loaded with, whichever way it is saved, asked for, listed or
// removed. A copy is another document.
TEST_F(AlarmsManagerTest, AnotherNameOfAWatchedFileIsThatDocument) {
  Testing::WriteFixtureDocument(plan);
  std::filesystem::create_directories(home / "links");
  const std::filesystem::path link = home / "links" / "link.plr";
  const std::filesystem::path hard = home / "hard.cpd";
  const std::filesystem::path copy = home / "Copy.cpd";
  std::filesystem::create_symlink(plan, link);
  std::filesystem::create_hard_link(plan, hard);
  const std::string key = Narrow(MakeFileKey(plan));
  engine.FileSaved(plan);
  // A symbolic link and a hard link both resolve to the document already loaded from `plan`.
  for (const std::filesystem::path& name : {link, hard}) {
    SCOPED_TRACE(name.string());
    events.log.clear();
    EXPECT_TRUE(engine.HasFile(name));
    engine.FileSaved(name);
    EXPECT_EQ(events.log, std::vector<std::string>{"changed " + key});
    EXPECT_EQ(engine.GetFiles(), PathList{KeyPath(MakeFileKey(plan))});
    // Collected ids keep the key the document was first loaded under, not the name just saved
    // through.
    EXPECT_EQ(Collect(plan).front().id.file_name, MakeFileKey(plan));
  }
  // A host that saves by writing a new file in its place gives it a new inode: the
  // link still names the document.
  std::filesystem::remove(plan);
  Testing::WriteFixtureDocument(plan);
  events.log.clear();
  // Saving through the link after the file was replaced still finds the document by its key and
  // fires "changed", not "added".
  engine.FileSaved(link);
  EXPECT_EQ(events.log, std::vector<std::string>{"changed " + key});

  std::filesystem::copy_file(plan, copy);
  // A copy has its own file, so it is not the loaded document.
  EXPECT_FALSE(engine.HasFile(copy));

  // When the list names the same document twice, the first spelling supplies its key. Here the
  // link comes first, so the document is listed under the link's key, next to the copy.
  engine.SetFiles({link, plan, copy});
  EXPECT_EQ(engine.GetFiles(), (PathList{KeyPath(MakeFileKey(copy)), KeyPath(MakeFileKey(link))}));
  // With `plan` first, the same document is listed under its own key; the list is in key order in
  // both calls.
  engine.SetFiles({plan, link, copy});
  EXPECT_EQ(engine.GetFiles(), (PathList{KeyPath(MakeFileKey(copy)), KeyPath(MakeFileKey(plan))}));
  events.log.clear();
  // Removing through the link finds the document now keyed by `plan` and reports that key.
  engine.RemoveFile(link);
  EXPECT_EQ(events.log, std::vector<std::string>{"removed " + key});
  EXPECT_EQ(engine.GetFiles(), PathList{KeyPath(MakeFileKey(copy))});
}

// Each read of a document gives it a new number, so a reader of the engine sees
// which documents were read since it last looked.
TEST_F(AlarmsManagerTest, EveryReadOfADocumentHasANewNumber) {
  const std::filesystem::path second = home / "Second.cpd";
  Testing::WriteFixtureDocument(plan);
  Testing::WriteFixtureDocument(second);
  engine.SetFiles({plan, second});
  // Both documents are read by this one SetFiles call, yet their numbers still differ.
  const std::map<std::wstring, std::uint64_t> first = engine.GetDocumentReads();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first.at(MakeFileKey(plan)), first.at(MakeFileKey(second)));
  engine.FileSaved(second);
  const std::map<std::wstring, std::uint64_t> after = engine.GetDocumentReads();
  EXPECT_EQ(after.at(MakeFileKey(plan)), first.at(MakeFileKey(plan)));
  // The new number is above every earlier one, across all documents and not only this one.
  EXPECT_GT(after.at(MakeFileKey(second)), first.at(MakeFileKey(second)));
  EXPECT_GT(after.at(MakeFileKey(second)), first.at(MakeFileKey(plan)));
  engine.RemoveFile(plan);
  // A document removed and then read again gets a fresh number above all earlier reads.
  engine.FileSaved(plan);
  EXPECT_GT(engine.GetDocumentReads().at(MakeFileKey(plan)), after.at(MakeFileKey(second)));
}

TEST_F(AlarmsManagerTest, SetFilesSkipsWhatCannotBeReadAndFiresOnce) {
  const std::filesystem::path second = home / "Second.cpd";
  const std::filesystem::path broken = home / "Broken.cpd";
  const std::filesystem::path old = home / "Old.cpd";
  Testing::WriteFixtureDocument(plan);
  Testing::WriteFixtureDocument(second);
  Testing::WriteFixtureDocument(old);
  Testing::WriteTextFile(broken, "not a document");
  engine.FileSaved(old);
  events.log.clear();

  // An unreadable file, a missing file and a repeated name are all skipped without an exception,
  // and the whole call fires a single "reloaded".
  engine.SetFiles({second, broken, home / "missing.cpd", plan, second});
  EXPECT_EQ(events.log, std::vector<std::string>{"reloaded"});
  // Key order; the old document is gone, the repeated one loaded once.
  EXPECT_EQ(engine.GetFiles(), (PathList{KeyPath(MakeFileKey(plan)), KeyPath(MakeFileKey(second))}));
  // SetFiles replaces the whole set: the old document is dropped without a "removed" event.
  EXPECT_FALSE(engine.HasFile(old));
  EXPECT_FALSE(engine.HasFile(broken));
  EXPECT_EQ(Collect(second).size(), 4u);
}

// Two documents whose names differ only in bytes that are not UTF-8 would share a key
// that names neither; they are refused before they are opened, and stay out of
// everything that would carry their name.
TEST_F(AlarmsManagerTest, NamesThatAreNotUtf8AreRefused) {
  const std::filesystem::path names[] = {home / "a\xff.plr", home / "a\xfe.plr"};
  std::vector<std::filesystem::path> opened;
  // The opener records every path it is asked to open, so the test can show that refused names
  // never reach it.
  AlarmsManager watching(events.Callbacks(), [&](const std::filesystem::path& path) {
    opened.push_back(path);
    return OpenDocument(path);
  });
  Testing::WriteFixtureDocument(plan);
  for (const std::filesystem::path& name : names) {
    Testing::WriteFixtureDocument(name);
    ASSERT_TRUE(std::filesystem::is_regular_file(name));
  }

  for (const std::filesystem::path& name : names) {
    SCOPED_TRACE(name.native());
    try {
      watching.FileSaved(name);
      ADD_FAILURE() << "no exception";
    } catch (const VigilorException& error) {
      EXPECT_EQ(error.code(), 0);
    }
    // A refused name is never added, so every query on it behaves like one on an unknown file.
    EXPECT_FALSE(watching.HasFile(name));
    FiredAlarmList alarms;
    EXPECT_FALSE(watching.CollectAlarms(name, alarms, AlarmPredicate()));
    EXPECT_FALSE(watching.CollectSmsAlarms(name, alarms));
    EXPECT_TRUE(alarms.empty());
    // Removing a refused name is a no-op and fires nothing.
    watching.RemoveFile(name);
  }
  EXPECT_TRUE(events.log.empty());
  EXPECT_TRUE(opened.empty());

  watching.SetFiles({names[0], plan, names[1]});
  EXPECT_EQ(events.log, std::vector<std::string>{"reloaded"});
  // Within SetFiles the refused names are skipped quietly, and only `plan` is opened.
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{plan});
  // What the settings file would store names a file.
  EXPECT_EQ(watching.GetFiles(), PathList{KeyPath(MakeFileKey(plan))});
  EXPECT_TRUE(std::filesystem::is_regular_file(watching.GetFiles().front()));
}

// Removing a file that was never loaded fires nothing. Another spelling of a loaded file removes
// that document.
TEST_F(AlarmsManagerTest, RemoveFileReportsOnlyWhatWasLoaded) {
  Testing::WriteFixtureDocument(plan);
  engine.FileSaved(plan);
  events.log.clear();
  engine.RemoveFile(home / "other.cpd");
  EXPECT_TRUE(events.log.empty());
  engine.RemoveFile(home.path() / "x" / ".." / "Plan.cpd");
  EXPECT_EQ(events.log, std::vector<std::string>{"removed " + Narrow(MakeFileKey(plan))});
  FiredAlarmList alarms;
  // Both collectors return false for the removed document and leave the list as it was.
  EXPECT_FALSE(engine.CollectAlarms(plan, alarms, AlarmPredicate()));
  EXPECT_FALSE(engine.CollectSmsAlarms(plan, alarms));
  EXPECT_TRUE(alarms.empty());
}

TEST_F(AlarmsManagerTest, CollectAlarmsAppendsAndAppliesThePredicate) {
  Testing::WriteFixtureDocument(plan);
  engine.FileSaved(plan);
  FiredAlarmList alarms;
  ASSERT_TRUE(engine.CollectAlarms(plan, alarms, AlarmPredicate()));
  ASSERT_TRUE(engine.CollectAlarms(plan, alarms, AlarmPredicate()));
  // Each call appends to the list instead of clearing it, so two calls give twice the four alarms.
  EXPECT_EQ(alarms.size(), 8u);
  FiredAlarmList due;
  ASSERT_TRUE(engine.CollectAlarms(
      plan, due, [](const FiredAlarm& alarm) { return IsInTimeRange(alarm.time, 1781000000 - 600, 1781000000); }));
  EXPECT_EQ(AlarmIds(due), std::vector<std::string>{"{A1A00000-0000-0000-0000-000000000001}"});
}

TEST_F(AlarmsManagerTest, SmsAlarmsComeWithOnePlaceholderPerProject) {
  Testing::WriteFixtureDocument(plan);
  engine.FileSaved(plan);
  FiredAlarmList alarms;
  ASSERT_TRUE(engine.CollectSmsAlarms(plan, alarms));
  ASSERT_EQ(alarms.size(), 4u);
  EXPECT_EQ(AlarmIds(alarms), (std::vector<std::string>{"{A1A00000-0000-0000-0000-000000000001}",
                                                         "{A1A00000-0000-0000-0000-000000000011}", "", ""}));
  for (int i = 2; i < 4; ++i) {
    SCOPED_TRACE(i);
    FiredAlarm expected;
    // The placeholders follow the projects' order in the document: the launch project first, then
    // the empty project.
    expected.id.proj_id = i == 2 ? Testing::kLaunchProject : Testing::kEmptyProject;
    const FiredAlarm& placeholder = alarms[i];
    EXPECT_EQ(placeholder.id, expected.id);
    EXPECT_EQ(placeholder.time, 0);
    EXPECT_EQ(placeholder.type, 0);
    EXPECT_TRUE(placeholder.name.empty() && placeholder.task_name.empty() && placeholder.subject.empty() &&
                placeholder.body.empty() && placeholder.recipients.empty());
  }

  // Two projects and no SMS alarm: two placeholders and nothing else.
  Sample::SampleDocument document;
  // Both projects hold one e-mail-only alarm, so neither has an SMS alarm. The same task and alarm
  // GUIDs are used in both, and they do not merge.
  for (const wchar_t* id : {L"{D0000000-0000-0000-0000-000000000001}", L"{D0000000-0000-0000-0000-000000000002}"}) {
    Sample::Project project;
    project.id = G(id);
    Sample::Task task;
    task.id = G(L"{D0000000-0000-0000-0000-0000000000FF}");
    task.alarms.push_back(SampleAlarm(G(L"{D0000000-0000-0000-0000-0000000000AA}"), Sample::kEmail));
    project.subtasks.push_back(task);
    document.projects.push_back(project);
  }
  const std::filesystem::path quiet = home / "quiet.cpd";
  Sample::DocumentWriter().Write(quiet, document);
  engine.FileSaved(quiet);
  FiredAlarmList placeholders;
  ASSERT_TRUE(engine.CollectSmsAlarms(quiet, placeholders));
  ASSERT_EQ(placeholders.size(), 2u);
  EXPECT_EQ(placeholders[0].id.proj_id, L"{D0000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(placeholders[1].id.proj_id, L"{D0000000-0000-0000-0000-000000000002}");
  EXPECT_TRUE(placeholders[0].id.alarm_id.empty());
}

TEST_F(AlarmsManagerTest, SetIgnoredFiresOnlyOnChange) {
  // The engine tracks the id without having loaded the file it names.
  const AlarmId_t id{L"/d/a.cpd", L"t", L"A1", L"p"};
  // Setting the state an id already has fires nothing; only real changes are logged, giving one
  // "ignored" and one "active" entry.
  engine.SetIgnored(id, false);
  engine.SetIgnored(id, true);
  engine.SetIgnored(id, true);
  EXPECT_TRUE(engine.IsIgnored(id));
  engine.SetIgnored(id, false);
  engine.SetIgnored(id, false);
  EXPECT_FALSE(engine.IsIgnored(id));
  EXPECT_EQ(events.log, (std::vector<std::string>{"ignored A1", "active A1"}));

  const AlarmIdSet stored{id, AlarmId_t{L"/d/b.cpd", L"t", L"B1", L"p"}};
  engine.SetIgnoredAlarms(stored);  // no callback, no prune
  EXPECT_EQ(engine.GetIgnoredAlarms(), stored);
  EXPECT_EQ(events.log.size(), 2u);
}

TEST_F(AlarmsManagerTest, IgnoredIdsArePrunedWhenADocumentIsReadNotWhenOneIsRemoved) {
  const std::filesystem::path other = home / "Other.cpd";
  Testing::WriteFixtureDocument(plan);
  Testing::WriteFixtureDocument(other);
  engine.SetFiles({plan, other});
  const FiredAlarmList alarms = Collect(plan);
  const AlarmId_t figures = alarms[0].id;
  const AlarmId_t sketch = alarms[3].id;
  const AlarmId_t otherFigures = Collect(other)[0].id;
  for (const AlarmId_t& id : {figures, sketch, otherFigures}) {
    engine.SetIgnored(id, true);
  }

  // The sketch alarm is deleted from the plan (its place taken by another alarm).
  std::string project = Testing::Fixture("fixture_project_a.xml");
  // A braced GUID text is 38 characters long (36 plus the two braces), so exactly the sketch
  // alarm's id is replaced.
  project.replace(project.find("{A1A00000-0000-0000-0000-000000000003}"), 38, "{A1A00000-0000-0000-0000-0000000000FF}");
  Testing::WriteDocument(plan, {{L"Solution.xml", Testing::Fixture("fixture_solution.xml")},
                                {std::wstring(Testing::kLaunchProject) + L".xml",
                                 Testing::Substitute(project, {{"SKETCH_ALARM", "New"}})},
                                {std::wstring(Testing::kEmptyProject) + L".xml", Testing::Fixture("fixture_project_b.xml")}});
  engine.FileSaved(plan);
  // Reading `plan` drops the sketch id, which is no longer in any loaded document. The id from
  // `other` stays because that document is still loaded.
  EXPECT_EQ(engine.GetIgnoredAlarms(), (AlarmIdSet{figures, otherFigures}));

  engine.RemoveFile(other);
  EXPECT_EQ(engine.GetIgnoredAlarms(), (AlarmIdSet{figures, otherFigures}));  // not at RemoveFile
  // This read prunes against the loaded set, which no longer includes `other`, so its id is
  // dropped now.
  engine.FileSaved(plan);
  EXPECT_EQ(engine.GetIgnoredAlarms(), AlarmIdSet{figures});
  EXPECT_TRUE(engine.IsIgnored(figures));
  EXPECT_FALSE(engine.IsIgnored(otherFigures));
}

// A chain of tasks, each the only subtask of the one before, each with one alarm.
void WriteTaskChain(const std::filesystem::path& path, int levels) {
  Sample::Task deepest;
  for (int level = levels - 1; level >= 0; --level) {
    Sample::Task task;
    task.id = CPCommon::Guid{0xE0000000u + static_cast<std::uint32_t>(level), 0, 0, {}};
    task.alarms.push_back(SampleAlarm(CPCommon::Guid{0xEA000000u + static_cast<std::uint32_t>(level), 0, 0, {}}));
    if (level != levels - 1) {
      task.subtasks.push_back(deepest);
    }
    deepest = task;
  }
  Sample::SampleDocument document;
  Sample::Project project;
  project.id = G(L"{E0000000-0000-0000-0000-0000000000FF}");
  project.subtasks.push_back(deepest);
  document.projects.push_back(project);
  Sample::DocumentWriter().Write(path, document);
}

TEST_F(AlarmsManagerTest, TheWalkReachesEveryLevelTheLoaderAccepts) {
  const std::filesystem::path deep = home / "deep.cpd";
  // A chain exactly kMaxTaskDepth levels deep is the deepest one the loader accepts.
  WriteTaskChain(deep, AlarmsManager::kMaxTaskDepth);
  engine.FileSaved(deep);
  const FiredAlarmList alarms = Collect(deep);
  ASSERT_EQ(alarms.size(), static_cast<std::size_t>(AlarmsManager::kMaxTaskDepth));
  // The walk starts with the top task's alarm (level 0) and ends at the deepest task, level
  // kMaxTaskDepth - 1.
  EXPECT_EQ(alarms.front().id.alarm_id, L"{EA000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(alarms.back().id.task_id, CPCommon::GuidToString(CPCommon::Guid{
                                          0xE0000000u + AlarmsManager::kMaxTaskDepth - 1, 0, 0, {}}));

  // One level more is refused as a whole rather than served with alarms left out.
  const std::filesystem::path deeper = home / "deeper.cpd";
  WriteTaskChain(deeper, AlarmsManager::kMaxTaskDepth + 1);
  events.log.clear();
  try {
    // The too-deep document is refused whole with code 0; it is not added and fires no event.
    engine.FileSaved(deeper);
    ADD_FAILURE() << "no exception";
  } catch (const VigilorException& error) {
    EXPECT_EQ(error.code(), 0);
  }
  EXPECT_FALSE(engine.HasFile(deeper));
  EXPECT_TRUE(events.log.empty());
}

TEST_F(AlarmsManagerTest, CallbacksRunWithoutTheLockAndMayCallTheEngine) {
  std::size_t seen = 0;
  AlarmsManager* self = nullptr;
  AlarmsManagerCallbacks callbacks = events.Callbacks();
  // This callback calls back into the engine. If the engine still held its lock while running
  // callbacks, these calls would block on that lock and FileSaved would never return.
  callbacks.fileAdded = [&](const std::filesystem::path& path) {
    FiredAlarmList alarms;
    self->CollectAlarms(path, alarms, AlarmPredicate());
    seen = alarms.size();
    self->SetIgnored(alarms.front().id, true);
  };
  AlarmsManager reentrant(callbacks);
  // `self` is set before FileSaved, the only call that runs the callback.
  self = &reentrant;
  Testing::WriteFixtureDocument(plan);
  reentrant.FileSaved(plan);
  EXPECT_EQ(seen, 4u);
  // The recording fileAdded was replaced, so the log holds only the ignore made from inside the
  // callback.
  EXPECT_EQ(events.log, std::vector<std::string>{"ignored {A1A00000-0000-0000-0000-000000000001}"});
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
