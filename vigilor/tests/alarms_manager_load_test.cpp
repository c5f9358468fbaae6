// SetFiles reads its list on several threads; these tests hold it to the result of
// reading the documents one by one, whatever order the reads end in, and to its
// bound on threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "keepers/in_flight_bound.h"
#include "keepers/solution_keeper.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"
#include "tools/sample_documents/understating_container.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/document_key.h"
#include "vigilor/tests/engine_test_support.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

namespace fs = std::filesystem;
using Testing::EngineEvents;
using Testing::Narrow;
using Testing::TempFolder;

void ExpectSameAlarms(const FiredAlarmList& actual, const FiredAlarmList& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "alarm " << i);
    const FiredAlarm& a = actual[i];
    const FiredAlarm& e = expected[i];
    EXPECT_EQ(a.time, e.time);
    EXPECT_EQ(a.name, e.name);
    EXPECT_EQ(a.task_name, e.task_name);
    EXPECT_EQ(a.id, e.id);
    EXPECT_EQ(a.type, e.type);
    EXPECT_EQ(a.subject, e.subject);
    EXPECT_EQ(a.body, e.body);
    EXPECT_EQ(a.recipients, e.recipients);
    EXPECT_EQ(a.email_recipients, e.email_recipients);
    EXPECT_EQ(a.sms_recipients, e.sms_recipients);
  }
}

// Everything a caller can see of two engines is the same.
void ExpectSameEngine(AlarmsManager& actual, AlarmsManager& expected) {
  const PathList files = expected.GetFiles();
  ASSERT_EQ(actual.GetFiles(), files);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.native());
    FiredAlarmList actualAlarms, expectedAlarms;
    EXPECT_TRUE(actual.CollectAlarms(file, actualAlarms, AlarmPredicate()));
    EXPECT_TRUE(expected.CollectAlarms(file, expectedAlarms, AlarmPredicate()));
    ExpectSameAlarms(actualAlarms, expectedAlarms);
    actualAlarms.clear();
    expectedAlarms.clear();
    EXPECT_TRUE(actual.CollectAlarmsInWindow(file, 0, 4102444800, actualAlarms));
    EXPECT_TRUE(expected.CollectAlarmsInWindow(file, 0, 4102444800, expectedAlarms));
    ExpectSameAlarms(actualAlarms, expectedAlarms);
    actualAlarms.clear();
    expectedAlarms.clear();
    EXPECT_TRUE(actual.CollectSmsAlarms(file, actualAlarms));
    EXPECT_TRUE(expected.CollectSmsAlarms(file, expectedAlarms));
    ExpectSameAlarms(actualAlarms, expectedAlarms);
  }
}

// Lets each listed read end only in its turn: a read that ends in place k waits
// until the reads of places 0..k-1 have ended. Every read must be under way at
// once, so the engine reading through it needs a thread per read. Each path is read
// once, by the program's opener, before the orders are tried; every order then
// hands out what that read gave.
class CompletionOrder {
 public:
  explicit CompletionOrder(const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
      try {
        reads_[path].keeper = OpenDocument(path);
      } catch (...) {
        reads_[path].failure = std::current_exception();
      }
    }
  }

  void Start(const std::map<fs::path, std::size_t>& placeOf) {
    std::lock_guard guard(lock_);
    placeOf_ = placeOf;
    ended_ = 0;
    order_.clear();
  }

  std::shared_ptr<KeepersLib::SolutionKeeper> Read(const fs::path& path) {
    const Result& read = reads_.at(path);
    {
      std::unique_lock guard(lock_);
      const std::size_t place = placeOf_.at(path);
      // Not a timing: a guard against a hang should a read never come.
      if (!turn_.wait_for(guard, std::chrono::seconds(30), [&] { return ended_ == place; })) {
        ADD_FAILURE() << "the read of place " << ended_ << " never came";
      }
      order_.push_back(path);
      ++ended_;
      turn_.notify_all();
    }
    if (read.failure) std::rethrow_exception(read.failure);
    return read.keeper;
  }

  std::vector<fs::path> Order() {
    std::lock_guard guard(lock_);
    return order_;
  }

 private:
  std::mutex lock_;
  std::condition_variable turn_;
  struct Result {
    std::shared_ptr<KeepersLib::SolutionKeeper> keeper;
    std::exception_ptr failure;
  };
  std::map<fs::path, Result> reads_;  // filled before any thread reads it
  std::map<fs::path, std::size_t> placeOf_;
  std::size_t ended_ = 0;
  std::vector<fs::path> order_;
};

class AlarmsManagerLoadTest : public testing::Test {
 protected:
  void SetUp() override { Testing::UseFolderAsHome(home.path()); }

  TempFolder home;
};

// A list of good and missing documents and a name that has no key, with one key
// listed three times, once damaged (through links whose ".." the key resolves by
// name and the system by target):
// the parallel SetFiles keeps what reading one by one in list order keeps, for
// every order in which the reads can end.
TEST_F(AlarmsManagerLoadTest, TheResultIsTheOneByOneResultInEveryOrderOfCompletion) {
  const fs::path one = home / "One.cpd";
  const fs::path two = home / "Two.cpd";
  fs::create_directories(home / "elsewhere" / "deeper");
  fs::create_directories(home / "broken" / "deeper");
  fs::create_directory_symlink(home / "elsewhere" / "deeper", home / "link");
  fs::create_directory_symlink(home / "broken" / "deeper", home / "damagedLink");
  // Both name One.cpd's key, and other files.
  const fs::path otherOne = home / "link" / ".." / "One.cpd";
  const fs::path damagedOne = home / "damagedLink" / ".." / "One.cpd";
  const fs::path notUtf8 = home / "Bad\xff.cpd";
  Testing::WriteFixtureDocument(one, {{"SKETCH_ALARM", "First one"}});
  Testing::WriteFixtureDocument(two, {{"SKETCH_ALARM", "Second"}});
  Testing::WriteFixtureDocument(home / "elsewhere" / "One.cpd", {{"SKETCH_ALARM", "Other one"}});
  Testing::WriteTextFile(home / "broken" / "One.cpd", "not a container");
  Testing::WriteFixtureDocument(notUtf8);
  ASSERT_EQ(MakeFileKey(otherOne), MakeFileKey(one));
  ASSERT_EQ(MakeFileKey(damagedOne), MakeFileKey(one));

  const fs::path missing = home / "Missing.cpd";
  const PathList list = {two, one, missing, otherOne, notUtf8, damagedOne};
  const std::vector<fs::path> read = {two, one, missing, otherOne, damagedOne};

  // Known before, so that the prune shows too: two alarms that stay, one whose
  // document is missing and one that no document holds.
  EngineEvents referenceEvents;
  AlarmsManager reference(referenceEvents.Callbacks(), DocumentOpener(&OpenDocument));
  reference.FileSaved(one);
  reference.FileSaved(two);
  FiredAlarmList seen;
  ASSERT_TRUE(reference.CollectAlarms(one, seen, AlarmPredicate()));
  ASSERT_TRUE(reference.CollectAlarms(two, seen, AlarmPredicate()));
  AlarmId_t gone = seen.front().id;
  gone.file_name = MakeFileKey(missing);
  AlarmId_t unknown = seen.back().id;
  unknown.alarm_id = L"{00000000-0000-0000-0000-0000000000FF}";
  const AlarmIdSet ignored = {seen.front().id, seen.back().id, gone, unknown};

  // One by one, in list order, as the engine always read: each read replaces what
  // its key held, a failed one keeps it.
  reference.RemoveFile(one);
  reference.RemoveFile(two);
  for (const fs::path& path : list) {
    try {
      reference.FileSaved(path);
    } catch (const std::exception&) {
    }
  }
  AlarmIdSet expectedIgnored;
  for (const fs::path& file : reference.GetFiles()) {
    FiredAlarmList alarms;
    reference.CollectAlarms(file, alarms, AlarmPredicate());
    for (const FiredAlarm& alarm : alarms) {
      if (ignored.count(alarm.id) != 0) expectedIgnored.insert(alarm.id);
    }
  }
  ASSERT_EQ(reference.GetFiles().size(), 2u);
  ASSERT_EQ(expectedIgnored.size(), 2u);
  FiredAlarmList kept;
  ASSERT_TRUE(reference.CollectAlarms(one, kept, AlarmPredicate()));
  ASSERT_EQ(kept.back().name, L"Other one");  // the last read that succeeded

  CompletionOrder completion(read);
  EngineEvents events;
  AlarmsManager engine(
      events.Callbacks(), [&](const fs::path& path, KeepersLib::ThreadBound&) { return completion.Read(path); },
      DocumentLoading{.threads = read.size(), .starter = {}});
  std::vector<std::size_t> places(read.size());
  std::iota(places.begin(), places.end(), 0);
  int orders = 0;
  do {
    std::map<fs::path, std::size_t> placeOf;
    std::vector<fs::path> expectedOrder(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      placeOf[read[i]] = places[i];
      expectedOrder[places[i]] = read[i];
    }
    std::string trace;
    for (const fs::path& path : expectedOrder) trace += path.filename().string() + " ";
    SCOPED_TRACE("reads end in the order " + trace);
    completion.Start(placeOf);
    engine.SetIgnoredAlarms(ignored);
    events.log.clear();

    engine.SetFiles(list);

    ASSERT_EQ(completion.Order(), expectedOrder);
    EXPECT_EQ(events.log, std::vector<std::string>{"reloaded"});
    ExpectSameEngine(engine, reference);
    EXPECT_EQ(engine.GetIgnoredAlarms(), expectedIgnored);
    if (HasFailure()) break;
    ++orders;
  } while (std::next_permutation(places.begin(), places.end()));
  EXPECT_EQ(orders, 120);
}

// Documents' readers and their projects' threads together never pass the bound.
// Every thread starts through the one starter, so the count is exact: each
// document of the fixture (two projects) takes a second thread when one is free.
TEST_F(AlarmsManagerLoadTest, ManyDocumentsNeverRunMoreThreadsThanTheBound) {
  // The fixture has two projects, so a load could use a second thread.
  std::vector<fs::path> paths;
  for (int i = 0; i < 24; ++i) {
    paths.push_back(home / ("Plan-" + std::to_string(i) + ".cpd"));
    Testing::WriteFixtureDocument(paths.back());
  }
  struct Case {
    std::size_t documents;
    std::size_t limit;
    std::size_t started;  // readers of documents, then of projects
  };
  const Case cases[] = {{24, 1, 0}, {24, 2, 1}, {24, 4, 3}, {24, 8, 7}, {3, 8, 2 + 3}, {1, 4, 0 + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.documents << " documents within " << c.limit);
    std::mutex lock;
    std::size_t running = 0;
    std::size_t mostRunning = 0;
    std::size_t started = 0;
    const auto starter = [&](std::function<void()> body) {
      {
        std::lock_guard guard(lock);
        ++started;
        mostRunning = std::max(mostRunning, ++running);
      }
      return std::thread([&, body = std::move(body)] {
        body();
        std::lock_guard guard(lock);
        --running;
      });
    };
    EngineEvents events;
    AlarmsManager engine(events.Callbacks(), OpenDocumentWithin, DocumentLoading{.threads = c.limit, .starter = starter});
    engine.SetFiles(PathList(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(c.documents)));

    EXPECT_EQ(engine.GetFiles().size(), c.documents);
    EXPECT_EQ(events.log, std::vector<std::string>{"reloaded"});
    // The calling thread is the first of the bound.
    EXPECT_LE(mostRunning, c.limit - 1);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(running, 0u);
  }

  // With no thread to be had, the calling thread reads the whole list.
  EngineEvents events;
  AlarmsManager engine(events.Callbacks(), OpenDocumentWithin,
                       DocumentLoading{.threads = 8, .starter = [](std::function<void()>) -> std::thread {
                         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                       }});
  engine.SetFiles(PathList(paths.begin(), paths.end()));
  EXPECT_EQ(engine.GetFiles().size(), paths.size());
  EXPECT_EQ(events.log, std::vector<std::string>{"reloaded"});
}

// Writes a sample document of one project with tasks tasks and an attached file;
// returns the bytes its load reads, counted from the writer's own entries: all but
// the attached files.
std::uint64_t WriteSampleDocument(const fs::path& path, int tasks, std::uint64_t seed) {
  SampleDocuments::GeneratorOptions options;
  options.tasksPerProject = tasks;
  options.depth = 0;
  options.alarmsPerTask = 2;
  options.seed = seed;
  const SampleDocuments::SampleDocument document = SampleDocuments::MakeSampleDocument(options);
  const SampleDocuments::DocumentWriter writer;
  writer.Write(path, document);
  std::uint64_t bytes = 0;
  for (const SampleDocuments::Entry& entry : writer.Entries(document)) {
    if (!entry.name.starts_with(L"cp_files/")) bytes += entry.bytes.size();
  }
  return bytes;
}

TEST(EstimatedReadBytesTest, IsWhatTheLoadReadsAsTheDirectoryDeclaresIt) {
  TempFolder folder;
  const fs::path path = folder / "Sample.cpd";
  const std::uint64_t bytes = WriteSampleDocument(path, 3, 1);
  EXPECT_EQ(EstimatedReadBytes(path), bytes);
  EXPECT_LT(fs::file_size(path) * 2, bytes) << "the entries are counted uncompressed";
  // A directory that understates the data counts the stored bytes.
  SampleDocuments::WriteUnderstatingContainer(folder / "Lying.cpd", 3 << 20);
  EXPECT_EQ(EstimatedReadBytes(folder / "Lying.cpd"), 3u << 20);
  Testing::WriteTextFile(folder / "Text.cpd", "not a container");
  EXPECT_EQ(EstimatedReadBytes(folder / "Text.cpd"), 0u);
  EXPECT_EQ(EstimatedReadBytes(folder / "Missing.cpd"), 0u);
}

// Documents of mixed sizes, one larger than the limit, on eight threads: counted by
// the opener, apart from the engine, the documents being read at once never hold
// more than the limit, the large one is read alone, and every document loads.
TEST_F(AlarmsManagerLoadTest, TheDocumentsReadAtOnceStayWithinTheLimit) {
  const int tasks[] = {1, 2, 4, 8, 1, 2, 4, 8, 40, 1, 2, 4, 8, 1, 2, 4};
  std::map<fs::path, std::uint64_t> bytesOf;
  PathList paths;
  std::uint64_t largest = 0;
  std::uint64_t largestBelowLimit = 0;
  for (std::size_t i = 0; i < std::size(tasks); ++i) {
    paths.push_back(home / ("Plan-" + std::to_string(i) + ".cpd"));
    bytesOf[paths.back()] = WriteSampleDocument(paths.back(), tasks[i], i + 1);
    if (tasks[i] == 8) largestBelowLimit = bytesOf[paths.back()];
    largest = std::max(largest, bytesOf[paths.back()]);
  }
  // Room for two of the 8-task documents, not for three; none for the 40-task one.
  const std::uint64_t limit = largestBelowLimit * 5 / 2;
  ASSERT_GT(largest, limit);

  std::mutex lock;
  std::uint64_t inFlight = 0;
  std::size_t reading = 0;
  std::uint64_t mostInFlight = 0;
  std::size_t mostBesideLargest = 0;
  std::size_t read = 0;
  const BoundDocumentOpener counting = [&](const fs::path& path, KeepersLib::ThreadBound& threads) {
    const std::uint64_t bytes = bytesOf.at(path);
    {
      std::lock_guard guard(lock);
      inFlight += bytes;
      ++reading;
      if (reading > 1) mostInFlight = std::max(mostInFlight, inFlight);
      if (inFlight > limit) mostBesideLargest = std::max(mostBesideLargest, reading);
    }
    std::shared_ptr<KeepersLib::SolutionKeeper> keeper;
    try {
      keeper = OpenDocumentWithin(path, threads);
    } catch (...) {
      std::lock_guard guard(lock);
      inFlight -= bytes;
      --reading;
      throw;
    }
    std::lock_guard guard(lock);
    inFlight -= bytes;
    --reading;
    ++read;
    return keeper;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    EngineEvents events;
    AlarmsManager engine(events.Callbacks(), counting,
                         DocumentLoading{.threads = 8, .starter = {}, .inFlightBytes = limit});
    engine.SetFiles(paths);
    EXPECT_EQ(engine.GetFiles().size(), paths.size());
    EXPECT_EQ(events.log, std::vector<std::string>{"reloaded"});
  }
  EXPECT_EQ(read, 3 * paths.size());
  EXPECT_LE(mostInFlight, limit);
  EXPECT_EQ(mostBesideLargest, 1u);  // only the large document passes the limit, alone
  EXPECT_EQ(reading, 0u);
}

// Documents whose directories declare 100 bytes over 3 MiB of stored data, which a
// read holds before it finds the lie: each is admitted for its stored bytes, so under
// a limit of 4 MiB they are read one at a time, as honest documents of that size
// would be, not all at once for their declared bytes.
TEST_F(AlarmsManagerLoadTest, ADocumentLyingAboutItsSizesIsAdmittedForItsStoredBytes) {
  constexpr std::uint32_t kStored = 3 << 20;
  constexpr std::uint64_t kLimit = 4 << 20;
  PathList paths;
  for (int i = 0; i < 8; ++i) {
    paths.push_back(home / ("Lying-" + std::to_string(i) + ".cpd"));
    SampleDocuments::WriteUnderstatingContainer(paths.back(), kStored);
  }
  std::mutex lock;
  std::size_t reading = 0;
  std::size_t mostReading = 0;
  std::size_t opened = 0;
  const BoundDocumentOpener counting = [&](const fs::path& path, KeepersLib::ThreadBound& threads) {
    {
      std::lock_guard guard(lock);
      mostReading = std::max(mostReading, ++reading);
      ++opened;
    }
    try {
      std::shared_ptr<KeepersLib::SolutionKeeper> keeper = OpenDocumentWithin(path, threads);
      std::lock_guard guard(lock);
      --reading;
      return keeper;
    } catch (...) {
      std::lock_guard guard(lock);
      --reading;
      throw;
    }
  };
  EngineEvents events;
  AlarmsManager engine(events.Callbacks(), counting,
                       DocumentLoading{.threads = 8, .starter = {}, .inFlightBytes = kLimit});
  engine.SetFiles(paths);
  EXPECT_EQ(opened, paths.size());
  EXPECT_TRUE(engine.GetFiles().empty()) << "no lying document loads";
  EXPECT_EQ(mostReading, 1u) << "the documents were read side by side";
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
