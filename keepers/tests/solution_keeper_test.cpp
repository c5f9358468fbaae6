/*
 * Tests how SolutionKeeper loads a host document from a ZIP container that each test writes into a
 * fresh temporary folder. Each test builds Solution.xml, project entries and notes entries from
 * fixture templates, then loads them through GatedManager and checks the projects, notes and
 * address book, or the exception thrown. GatedManager wraps the real storage manager so that a
 * test can hold back one entry's read until another read has ended, and can see the order in which
 * reads ended. CountingStarter creates the project threads instead of the keeper, so a test can
 * count them or make one start fail. ClaimSize and CompressedNotes make inputs that declare more
 * bytes than they hold, so the budget rules of Load can be driven to exact byte counts.
 */
#include "keepers/solution_keeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/tests/child_peak_memory.h"
#include "common/text_conversion.h"
#include "keepers/serialize_exception.h"
#include "keepers/version_exception.h"
#include "storage/storage.h"
#include "storage/storage_manager.h"

namespace CorvantiPellora::KeepersLib {
namespace {

namespace fs = std::filesystem;
using CPCommon::Guid;
using CPCommon::Testing::PeakGrowthMiB;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Reads a template from the test data folder whole, as raw bytes. A missing file fails the test
// but still returns an empty string, so the caller carries on with empty text.
std::string Fixture(const std::string& name) {
  std::ifstream in(fs::path(CP_TEST_DATA_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces every occurrence of key. The search resumes after the inserted value, so a value that
// contains key is not replaced again: key "@A@" with value "x@A@" turns "@A@@A@" into "x@A@x@A@".
std::string Replace(std::string text, const std::string& key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// Document entries hold UTF-16LE text without a byte-order mark.
std::vector<char> Utf16Le(const std::string& utf8) {
  // The byte count of the result is what the load is charged for the entry, as WriteOneProject and
  // the budget tests count it.
  const std::string bytes = CPCommon::WideToUtf16Le(CPCommon::Utf8ToWide(utf8));
  return std::vector<char>(bytes.begin(), bytes.end());
}

// The parse result is dereferenced unchecked, so only well-formed literals from this file are
// passed in.
Guid MakeGuid(const char* text) { return *CPCommon::GuidFromString(CPCommon::Utf8ToWide(text)); }

// Puts number into the last group as twelve upper-case hex digits: ProjectId(10) gives
// "{E0000000-0000-0000-0000-00000000000A}". A project's entry name is this text followed by
// ".xml".
std::string ProjectId(int number) {
  char text[64];
  std::snprintf(text, sizeof text, "{E0000000-0000-0000-0000-%012X}", number);
  return text;
}

// The four tasks of project.xml, in the order NotesOf walks them. kTask4 is the only subtask of
// kTask3, as LoadsProjectsTasksAlarmsAndTheAddressBook checks.
const char* const kTask1 = "{A0000000-0000-0000-0000-000000000001}";
const char* const kTask2 = "{A0000000-0000-0000-0000-000000000002}";
const char* const kTask3 = "{A0000000-0000-0000-0000-000000000003}";
const char* const kTask4 = "{A0000000-0000-0000-0000-000000000004}";
// The fixture's notes of the second task. They are kept as they stand when notes come from entries
// and that task has none, and DecodedNotesOfOldDocumentsCountAgainstTheBudget swaps them for notes
// of its own.
const std::string kCompressedNotes = "DwAAAHicq44pKkkzVEhJTc5PSU2pBQAtVgW6";  // "{\rtf1 decoded}"
// An empty subtasks list as the archive stores it. ProjectXml puts it at @DEEP_SUBTASKS@ unless a
// test passes a chain or a back reference instead.
const std::string kNoSubtasks = "<count>0</count><item_version>1</item_version>";

// The solution entry: the projects listed under projectIds, and what the class
// version stores after the lists.
std::string SolutionXml(int classVersion, int version, const std::vector<std::string>& projectIds) {
  // An id listed twice is written as two items; the tests that list one twice expect it to be read
  // twice.
  std::string projects = "<count>" + std::to_string(projectIds.size()) + "</count><item_version>0</item_version>";
  for (std::size_t i = 0; i < projectIds.size(); ++i) {
    // Class attributes stand on the first element of each type only.
    projects += i == 0 ? "<item class_id=\"2\" tracking_level=\"0\" version=\"0\">"
                         "<first class_id=\"3\" tracking_level=\"0\" version=\"0\">"
                       : "<item><first>";
    projects += "<guid>" + projectIds[i] + "</guid></first><second>Project " + std::to_string(i) +
                "</second></item>";
  }
  // Class versions below 2 store nothing after the lists, matching serialize, which returns at
  // that point. Version 2 adds the version element, and version 3 adds the address book too.
  std::string tail;
  if (classVersion >= 2) tail = "<version>" + std::to_string(version) + "</version>";
  if (classVersion >= 3) tail += Fixture("address_book.xml");
  // The template carries three placeholders; @CLASS_VERSION@ sets the class version the archive
  // reports for the solution record.
  std::string text = Replace(Fixture("solution.xml"), "@CLASS_VERSION@", std::to_string(classVersion));
  text = Replace(text, "@PROJECTS@", projects);
  return Replace(text, "@TAIL@", tail);
}

// @DEEP_SUBTASKS@ holds the subtasks of the fixture's last task; by default that task has none.
std::string ProjectXml(const std::string& id, const std::string& deepSubtasks = kNoSubtasks) {
  return Replace(Replace(Fixture("project.xml"), "@PROJECT_ID@", id), "@DEEP_SUBTASKS@", deepSubtasks);
}

// A chain of length tasks below the last task of project.xml, each the only subtask
// of the one before.
std::string Chain(int length) {
  const std::string task = Fixture("chain_task.xml");
  std::string inner = kNoSubtasks;
  // Builds from the deepest task outwards. With length 2 the loop first wraps the empty list in
  // the task ending in 2, then wraps that in the task ending in 1, so the task ending in 1 is the
  // direct subtask of the fixture's last task.
  for (int i = length; i >= 1; --i) {
    char id[64];
    std::snprintf(id, sizeof id, "{F0000000-0000-0000-0000-%012X}", i);
    std::string item = Replace(task, "@TASK_ID@", id);
    item = Replace(item, "@OBJECT_ID@", "_" + std::to_string(4 + i));  // after the fixture's 4 tasks
    // Each level is a one-item list whose item holds the list built so far as its subtasks.
    inner = "<count>1</count><item_version>1</item_version>" + Replace(item, "@SUBTASKS@", inner);
  }
  return inner;
}

// Lets the test decide the order in which entries are read: a read of an entry
// listed in waitFor starts only once the other entry's read has ended. Records the
// order in which reads ended. Everything else goes straight to the real manager.
class GatedManager : public StorageLib::IStorageManager {
 public:
  explicit GatedManager(std::shared_ptr<StorageLib::IStorageManager> real) : real_(std::move(real)) {}

  // Keyed by the entry whose read waits, valued by the entry that must end first. Gated reads it
  // without taking the lock, so it is filled before Load and left unchanged during the load.
  std::map<std::wstring, std::wstring> waitFor;

  // Returns a copy taken under the lock.
  std::vector<std::wstring> Finished() {
    std::lock_guard guard(lock_);
    return finished_;
  }

  // Both read overloads pass through the gate, so a gate holds whether Load reads an entry with
  // its budget or without one.
  void ReadFile(std::vector<char>& out, const std::wstring& entry) override {
    Gated(entry, [&] { real_->ReadFile(out, entry); });
  }
  void ReadFile(std::vector<char>& out, const std::wstring& entry, StorageLib::ReadBudget& budget) override {
    Gated(entry, [&] { real_->ReadFile(out, entry, budget); });
  }

  // Every call other than the two reads goes straight to the real manager.
  std::uint64_t ContainerFileSize() override { return real_->ContainerFileSize(); }
  std::shared_ptr<void> KeepOpenForReading() override { return real_->KeepOpenForReading(); }
  void Flush(bool ignoreErrors) override { real_->Flush(ignoreErrors); }
  std::shared_ptr<StorageLib::File> AddFile(const fs::path& path) override { return real_->AddFile(path); }
  std::shared_ptr<StorageLib::File> OpenFile(const StorageLib::FileContext& context, bool extract) override {
    return real_->OpenFile(context, extract);
  }
  void Execute(const std::shared_ptr<StorageLib::File>& file, const std::wstring& name) override {
    real_->Execute(file, name);
  }
  void Commit(const std::shared_ptr<StorageLib::File>& file) override { real_->Commit(file); }
  std::shared_ptr<StorageLib::IStorage> GetStorage() override { return real_->GetStorage(); }
  void SetStorage(std::shared_ptr<StorageLib::IStorage> storage) override { real_->SetStorage(storage); }
  void Extract(const std::shared_ptr<StorageLib::File>& file) override { real_->Extract(file); }
  void CommitAll() override { real_->CommitAll(); }
  void PurgeDeleted() override { real_->PurgeDeleted(); }
  void PurgeRootEntries() override { real_->PurgeRootEntries(); }
  void WriteFile(const void* data, std::uint32_t length, const std::wstring& entry) override {
    real_->WriteFile(data, length, entry);
  }
  void Unschedule(const std::wstring& name) override { real_->Unschedule(name); }
  void DeleteFolder(const std::wstring& folder) override { real_->DeleteFolder(folder); }

 private:
  template <class Read>
  void Gated(const std::wstring& entry, Read read) {
    // The awaited entry must be read at some point, or this read never starts. The wait holds
    // lock_ and ends once that entry appears in finished_.
    if (const auto gate = waitFor.find(entry); gate != waitFor.end()) {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] {
        return std::find(finished_.begin(), finished_.end(), gate->second) != finished_.end();
      });
    }
    // The end is marked in a destructor, so a read that throws, such as one of a missing entry,
    // still counts as ended and releases the reads that wait on it.
    // AMissingProjectFailsOnlyAfterEveryThreadHasEnded depends on this.
    struct MarkEnd {
      GatedManager& self;
      const std::wstring& entry;
      ~MarkEnd() {
        std::lock_guard guard(self.lock_);
        self.finished_.push_back(entry);
        self.changed_.notify_all();
      }
    } markEnd{*this, entry};
    read();
  }

  std::shared_ptr<StorageLib::IStorageManager> real_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::wstring> finished_;
};

// Starts the project threads and counts how many were started and how many ended.
struct CountingStarter {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  int failAt = -1;  // the start with this number throws

  // Starts are numbered from 0, and the start numbered failAt throws before it is counted: with
  // failAt 2, two threads start and the third start throws.
  SolutionKeeper::WorkerStarter Get() {
    return [this](std::function<void()> body) {
      if (started == failAt) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      // An ending is counted only after body returns. After Load, ended equal to started therefore
      // shows that every started thread finished before Load returned or threw.
      return std::thread([this, body = std::move(body)] {
        body();
        ++ended;
      });
    };
  }
};

// Reads four little-endian bytes, as ZIP stores its fields. The loop folds from the highest byte
// down, so bytes 01 02 03 04 give 0x04030201. data.at throws on an offset past the end.
std::uint32_t ReadU32(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data.at(at + i));
  return value;
}

// Two little-endian bytes, low byte first.
std::uint32_t ReadU16(const std::string& data, std::size_t at) {
  return static_cast<unsigned char>(data.at(at)) | static_cast<unsigned char>(data.at(at + 1)) << 8;
}

// Writes value as four little-endian bytes, low byte first.
void WriteU32(std::string& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data.at(at + i) = static_cast<char>(value >> (8 * i));
}

// Makes the ZIP file's central directory, and the local header of each entry, claim
// size bytes for the named entries; their data stays as it is. Works on the bytes
// as the ZIP format lays them out, not through the code under test.
void ClaimSize(const fs::path& zip, const std::set<std::string>& names, std::uint32_t size) {
  std::string data;
  {
    std::ifstream in(zip, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Finds the end-of-central-directory record by searching from the back. In that record, offset
  // 16 holds where the central directory starts and offset 10 holds the total number of entries.
  const std::size_t end = data.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  std::size_t at = ReadU32(data, end + 16);
  int patched = 0;
  for (std::uint32_t i = 0, count = ReadU16(data, end + 10); i < count; ++i) {
    // In each central directory header, offset 24 is the uncompressed size, 28 the name length, 30
    // and 32 the extra and comment lengths, and 42 the local header's offset; the name begins at
    // 46.
    ASSERT_EQ(data.compare(at, 4, std::string("PK\x01\x02", 4)), 0);
    const std::uint32_t nameLength = ReadU16(data, at + 28);
    if (names.count(data.substr(at + 46, nameLength)) != 0) {
      WriteU32(data, at + 24, size);
      // Offset 22 of the local header holds its copy of the uncompressed size; both copies are
      // patched so the two headers agree.
      WriteU32(data, ReadU32(data, at + 42) + 22, size);
      ++patched;
    }
    // Steps past the fixed 46 bytes and the three variable-length fields to the next header.
    at += 46 + nameLength + ReadU16(data, at + 30) + ReadU16(data, at + 32);
  }
  // Every named entry must have been found, so a misspelt name fails here instead of leaving the
  // document unchanged.
  ASSERT_EQ(patched, static_cast<int>(names.size()));
  // Writes the patched bytes back over the document; the entries' compressed data is untouched.
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << data;
}

// The compressed form of old documents' notes: N, then a zlib stream, in Base64;
// filler zero bytes may follow the stream.
std::string CompressedNotes(std::uint32_t length, const std::string& payload, std::size_t filler = 0) {
  // length is written as given, not taken from payload, so the prefix can claim more than the
  // stream holds: the hostile case below claims 512 MiB for four bytes of text.
  uLongf size = compressBound(payload.size());
  std::string stream(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(stream.data()), &size,
                     reinterpret_cast<const Bytef*>(payload.data()), payload.size()),
            Z_OK);
  stream.resize(size);
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(length >> (8 * i));
  // Filler follows the zlib stream inside the Base64 text, so it adds to the encoded size without
  // changing what the stream decodes to.
  return CPCommon::EncodeBase64(bytes + stream + std::string(filler, '\0'));
}

// Returns the caught exception by value for the caller to check. Any other exception passes
// through and fails the test. When nothing is thrown a failure is added, and logic_error is thrown
// since there is nothing to return.
template <class Exception, class Callable>
Exception Expect(Callable&& call) {
  try {
    call();
  } catch (const Exception& error) {
    return error;
  }
  ADD_FAILURE() << "expected exception not thrown";
  throw std::logic_error("unreachable");
}

class SolutionKeeperTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder holding the container document.cpz and a work folder
  // for the storage manager. Tests write entries through storage_ directly and load through
  // manager_, the gated wrapper of a manager on the same storage.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cp-keepers-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the folder, so two runs never share a folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::create_directories(folder_ / "work");
    storage_ = std::make_shared<StorageLib::Storage>(folder_ / "document.cpz");
    auto manager = std::make_shared<StorageLib::StorageManager>(folder_ / "work");
    manager->SetStorage(storage_);
    manager_ = std::make_shared<GatedManager>(manager);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes straight into the container, past the gate. Writing an entry again replaces it, which
  // the tests that rewrite the document for each case rely on.
  void Write(const std::string& entry, const std::vector<char>& bytes) {
    storage_->WriteFile(bytes, CPCommon::Utf8ToWide(entry));
  }
  void WriteDocument(int classVersion, int version, const std::vector<std::string>& projectIds) {
    Write("Solution.xml", Utf16Le(SolutionXml(classVersion, version, projectIds)));
    for (const std::string& id : projectIds) Write(id + ".xml", Utf16Le(ProjectXml(id)));
  }
  // The notes entries of the fixture's tasks; the second task has none.
  void WriteNotesEntries() {
    // The first task's notes in the archive are the marker, which loads as empty without opening
    // an entry, so these bytes are never read.
    Write(std::string("notes\\") + kTask1, {'n', 'o', 't', ' ', 'r', 'e', 'a', 'd'});
    // 23 bytes with an embedded zero byte: the notes must come back whole, past the zero, not cut
    // at it.
    const std::string rtf("{\\rtf1 from entry}\0tail", 23);
    Write(std::string("notes/") + kTask3, std::vector<char>(rtf.begin(), rtf.end()));
    // An empty entry, which loads as empty notes instead of keeping the archive's text.
    Write(std::string("notes/") + kTask4, {});
  }

  // Walks depth first in document order, each task before its subtasks. For project.xml that gives
  // tasks 1, 2 and 3, then task 4 below task 3; with several projects, each project adds its tasks
  // in turn.
  static std::vector<std::string> NotesOf(const SolutionKeeper& keeper) {
    std::vector<std::string> notes;
    std::function<void(const TaskKeeper::Subtasks&)> walk = [&](const TaskKeeper::Subtasks& tasks) {
      for (const auto& task : tasks) {
        notes.push_back(task->GetContext().context.notes.first);
        walk(task->GetSubtasks());
      }
    };
    for (const auto& project : keeper.GetProjects()) walk(project->GetSubtasks());
    return notes;
  }

  fs::path Document() const { return folder_ / "document.cpz"; }

  // Writes the document with the project's entry text; returns the bytes of the
  // solution and project entries.
  std::uint64_t WriteOneProject(int classVersion, int version, const std::string& projectXml) {
    const std::vector<char> solution = Utf16Le(SolutionXml(classVersion, version, {ProjectId(1)}));
    const std::vector<char> project = Utf16Le(projectXml);
    Write("Solution.xml", solution);
    Write(ProjectId(1) + ".xml", project);
    return solution.size() + project.size();
  }

  fs::path folder_;
  std::shared_ptr<StorageLib::Storage> storage_;
  std::shared_ptr<GatedManager> manager_;
};

TEST_F(SolutionKeeperTest, ADirectoryThatClaimsHugeEntriesIsRefusedAtOnce) {
  std::vector<std::string> ids;
  std::set<std::string> entries;
  for (int i = 1; i <= 12; ++i) {
    ids.push_back(ProjectId(i));
    entries.insert(ids.back() + ".xml");
  }
  // 256 MiB: no project fits beside the solution; 100 MiB: two fit, and their reads
  // find the entries shorter than claimed.
  for (std::uint32_t claimed : {256u << 20, 100u << 20}) {
    SCOPED_TRACE(claimed);
    WriteDocument(3, 3, ids);
    // Only the headers change, so the file stays under 64 KiB and the budget stays at the floor,
    // while the twelve entries together claim 1200 MiB or more.
    ClaimSize(Document(), entries, claimed);
    ASSERT_LT(fs::file_size(Document()), 64u << 10);
    // PeakGrowthMiB runs the load and reports how far memory grew. The lambda's result tells
    // whether the refusal came with kExtractFailed and no projects, and growth under 64 MiB means
    // no claimed size was allocated before the refusal.
    const int growth = PeakGrowthMiB([&] {
      SolutionKeeper keeper;
      try {
        keeper.Load(manager_);
      } catch (const StorageLib::StorageException& error) {
        return error.code() == StorageLib::StorageException::kExtractFailed && keeper.GetProjects().empty();
      }
      return false;
    });
    EXPECT_LT(growth, 64);
  }
}

TEST_F(SolutionKeeperTest, NotesWithinTheBudgetLoadAndOverItRefuseTheDocument) {
  const std::uint64_t floor = 4u << 20;
  // archives counts the solution and project entries, which are charged before any notes.
  const std::uint64_t archives = WriteOneProject(3, 3, ProjectXml(ProjectId(1)));
  // The first task's notes are the marker and read no entry; the other three share
  // what the budget leaves.
  const std::uint64_t left = floor - archives;
  const std::uint64_t share = left / 3;
  for (std::uint64_t over : {0, 1}) {
    SCOPED_TRACE(over ? "one byte over" : "exactly the budget");
    // Three sizes that add up to left exactly, or to one byte more: with left 10 they are 3, 3 and
    // 4, or 3, 3 and 5.
    const std::vector<std::uint64_t> sizes = {share, share, left - 2 * share + over};
    const char* const tasks[] = {kTask2, kTask3, kTask4};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // 'x' + i gives each task's notes their own letter, so the order NotesOf returns can be
      // checked.
      Write(std::string("notes\\") + tasks[i], std::vector<char>(sizes[i], static_cast<char>('x' + i)));
    }
    // Keeps the document small enough that the floor, not 100 times the file, sets the budget.
    ASSERT_LT(100 * fs::file_size(Document()), floor);
    SolutionKeeper keeper(nullptr, floor);
    if (over == 0) {
      keeper.Load(manager_);
      EXPECT_THAT(NotesOf(keeper), ElementsAre("", std::string(sizes[0], 'x'), std::string(sizes[1], 'y'),
                                               std::string(sizes[2], 'z')));
    } else {
      EXPECT_EQ(Expect<StorageLib::StorageException>([&] { keeper.Load(manager_); }).code(),
                StorageLib::StorageException::kExtractFailed);
    }
  }
}

// Each project's thread reads its own tasks' notes, out of the one budget of the
// load, once every project has loaded; a failed project decides before any notes.
TEST_F(SolutionKeeperTest, TheNotesOfEveryProjectShareTheBudgetAndAFailedProjectDecidesFirst) {
  const std::vector<std::string> ids = {ProjectId(1), ProjectId(2), ProjectId(3), ProjectId(4)};
  const std::uint64_t share = 1u << 20;  // the second task's notes, read by every project
  const std::vector<char> broken = Utf16Le("<?xml version=\"1.0\"?><broken");
  struct Case {
    const char* what;
    bool thirdBroken;
    int notesThatFit;
    int over;  // bytes
  } cases[] = {
      {"every project's notes fit exactly", false, 4, 0},
      {"the last notes one byte over", false, 3, static_cast<int>(share) - 1},
      {"a broken project and notes over budget", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDocument(3, 3, ids);
    // The broken third project's budget leaves room for only one project's notes, yet
    // SerializeException is what comes out, because project failures decide before any notes are
    // read.
    if (c.thirdBroken) Write(ids[2] + ".xml", broken);
    Write(std::string("notes\\") + kTask2, std::vector<char>(share, 'x'));
    std::uint64_t entries = Utf16Le(SolutionXml(3, 3, ids)).size();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // A broken project is charged for its own short entry, not for the fixture's.
      entries += c.thirdBroken && i == 2 ? broken.size() : Utf16Le(ProjectXml(ids[i])).size();
    }
    // The budget is the entries, plus notesThatFit shares, plus over. In the second case that is
    // three shares and share − 1 bytes, one byte short of the fourth project's notes.
    const std::uint64_t floor = entries + c.notesThatFit * share + c.over;
    ASSERT_LT(100 * fs::file_size(Document()), floor);
    SolutionKeeper keeper(nullptr, floor);
    if (c.thirdBroken) {
      EXPECT_STREQ(Expect<SerializeException>([&] { keeper.Load(manager_); }).what(), "Can't serialize");
    } else if (c.notesThatFit == 4) {
      keeper.Load(manager_);
      const std::vector<std::string> notes = NotesOf(keeper);
      ASSERT_EQ(notes.size(), 4 * ids.size());
      for (std::size_t project = 0; project < ids.size(); ++project) {
        // Each project has the fixture's four tasks: the marker first, then task 2, read from its
        // entry.
        EXPECT_EQ(notes[4 * project], "");
        EXPECT_EQ(notes[4 * project + 1], std::string(share, 'x'));
        EXPECT_EQ(notes[4 * project + 2], "{\\rtf1 archived}");  // no entry: the archive's text
      }
    } else {
      EXPECT_EQ(Expect<StorageLib::StorageException>([&] { keeper.Load(manager_); }).code(),
                StorageLib::StorageException::kExtractFailed);
    }
  }
}

TEST_F(SolutionKeeperTest, TheBudgetIsAHundredTimesTheDocumentFile) {
  // A fixed seed gives the same noise on every run. Random bytes barely compress, so the container
  // grows by about the notes' size and 100 times the file exceeds the notes.
  std::mt19937 random(7);
  std::string noise(300u << 10, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* what;
    std::string notes;
    bool loads;
  } cases[] = {
      {"notes that compress as text does", noise, true},
      {"notes that compress as a bomb does", std::string(2u << 20, 'x'), false},
  };
  WriteOneProject(3, 3, ProjectXml(ProjectId(1)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(std::string("notes\\") + kTask3, std::vector<char>(c.notes.begin(), c.notes.end()));
    ASSERT_EQ(100 * fs::file_size(Document()) > c.notes.size(), c.loads);
    // With a floor of 0 the budget is 100 times the document file alone.
    SolutionKeeper keeper(nullptr, 0);
    if (c.loads) {
      keeper.Load(manager_);
      EXPECT_EQ(NotesOf(keeper).at(2), c.notes);
    } else {
      EXPECT_EQ(Expect<StorageLib::StorageException>([&] { keeper.Load(manager_); }).code(),
                StorageLib::StorageException::kExtractFailed);
    }
  }
}

TEST_F(SolutionKeeperTest, DecodedNotesOfOldDocumentsCountAgainstTheBudget) {
  const std::string megabyte(1u << 20, '\0');
  // A stream of a few bytes with half a MiB of filler behind it, claiming 512 MiB.
  const std::string hostile = CompressedNotes(512u << 20, "tiny", 512u << 10);
  struct Case {
    const char* what;
    std::string notes;
    std::uint64_t floor;
    bool loads;
    std::string decoded;
  } cases[] = {
      {"a genuine note within the budget", CompressedNotes(1u << 20, megabyte), 4u << 20, true, megabyte},
      {"a genuine note over the budget", CompressedNotes(1u << 20, megabyte), 1u << 20, false, ""},
      {"filler does not make a hostile length genuine", hostile, StorageLib::ReadBudget::kFloorBytes, true, hostile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Class version 1 with version 0 makes the load decode the old compressed notes. The fixture's
    // compressed notes of task 2 are replaced by the case's.
    WriteOneProject(1, 0, Replace(ProjectXml(ProjectId(1)), kCompressedNotes, c.notes));
    ASSERT_LT(100 * fs::file_size(Document()), c.floor);
    SolutionKeeper keeper(nullptr, c.floor);
    if (c.loads) {
      keeper.Load(manager_);
      // The hostile case expects the notes kept as written: its prefix does not match what the
      // stream decodes to, and the load still succeeds at the default floor.
      EXPECT_EQ(NotesOf(keeper).at(1), c.decoded);
    } else {
      EXPECT_EQ(Expect<StorageLib::StorageException>([&] { keeper.Load(manager_); }).code(),
                StorageLib::StorageException::kExtractFailed);
    }
  }
}

TEST_F(SolutionKeeperTest, LoadsProjectsTasksAlarmsAndTheAddressBook) {
  WriteDocument(3, 3, {ProjectId(1)});
  SolutionKeeper keeper;
  keeper.Load(manager_);

  const auto projects = keeper.GetProjects();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects.front()->GetId(), MakeGuid(ProjectId(1).c_str()));
  const auto tasks = projects.front()->GetSubtasks();
  // Three top-level tasks; the fourth sits below the third.
  ASSERT_EQ(tasks.size(), 3u);
  std::vector<Guid> ids;
  for (const auto& task : tasks) ids.push_back(task->GetId());
  EXPECT_THAT(ids, ElementsAre(MakeGuid(kTask1), MakeGuid(kTask2), MakeGuid(kTask3)));
  ASSERT_EQ(tasks.back()->GetSubtasks().size(), 1u);
  EXPECT_EQ(tasks.back()->GetSubtasks().front()->GetId(), MakeGuid(kTask4));

  const auto& first = tasks.front();
  EXPECT_EQ(first->GetContext().context.name.plain_text, L"Water the roses");
  const auto alarms = first->GetAlarms();
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms.front().first, MakeGuid("{D0000000-0000-0000-0000-000000000001}"));
  const CPCoreLib::TaskAlarm& alarm = alarms.front().second;
  EXPECT_EQ(alarm.name, L"Roses");
  EXPECT_EQ(alarm.alarm_time, 1767261600);
  EXPECT_EQ(alarm.alarm_type, 3);
  EXPECT_EQ(alarm.alarm_subject, L"Water & feed");
  EXPECT_TRUE(alarm.UsesAddressBook());
  EXPECT_THAT(alarm.alarm_subscribers, ElementsAre(MakeGuid("{B0000000-0000-0000-0000-000000000001}")));
  ASSERT_EQ(alarm.manual_subscribers.size(), 1u);
  EXPECT_EQ(alarm.manual_subscribers.front().subscriber_email, L"bob@example.org");
  EXPECT_EQ(alarm.manual_subscribers.front().subscriber_mobile, L"+10000000002");

  // Class version 3 stores an address book; these values come from address_book.xml.
  const CPCoreLib::AddressBookData book = keeper.GetAddressBook();
  ASSERT_EQ(book.subscribers_list.size(), 1u);
  EXPECT_EQ(book.subscribers_list.front().email, L"ann@example.org");
  EXPECT_EQ(book.subscribers_list.front().id, MakeGuid("{B0000000-0000-0000-0000-000000000001}"));
  ASSERT_EQ(book.group_list.size(), 1u);
  EXPECT_EQ(book.group_list.front().name, L"Team");
}

TEST_F(SolutionKeeperTest, VersionsDecideHowNotesAreRead) {
  enum Outcome { kFromEntries, kConverted, kTooNew, kUnreadable };
  struct Case {
    int classVersion;
    int version;  // the "version" element, where the class version stores one
    Outcome outcome;
  };
  // The version element is read only from class version 2 on; below 2 the version equals the class
  // version, so class versions 0 and 1 take the old path. Versions 2 and 3 read notes from
  // entries, any version below 2 (−1 included) converts, 4 is newer than kNewestVersion, and class
  // version 4 is refused before any field is read.
  const Case cases[] = {
      {0, 0, kConverted},   {1, 0, kConverted},   {2, 1, kConverted},   {2, 2, kFromEntries},
      {2, 3, kFromEntries}, {2, 4, kTooNew},      {3, 1, kConverted},   {3, 2, kFromEntries},
      {3, 3, kFromEntries}, {3, 4, kTooNew},      {3, -1, kConverted},  {4, 3, kUnreadable},
  };
  // Notes as read from the entries: the marker empties, a missing entry keeps the
  // archive's text, an entry's bytes are taken whole, an empty entry empties.
  const std::vector<std::string> fromEntries = {"", kCompressedNotes,
                                                std::string("{\\rtf1 from entry}\0tail", 23), ""};
  // Notes of old documents: compressed ones decoded, RTF and undecodable text kept.
  const std::vector<std::string> converted = {"empty_notes", "{\\rtf1 decoded}", "{\\rtf1 archived}", "old"};

  // Written once for every case. Converted cases do not read these entries, so the third task
  // keeps its archived text there.
  WriteNotesEntries();
  for (const Case& c : cases) {
    SCOPED_TRACE("class version " + std::to_string(c.classVersion) + ", version " + std::to_string(c.version));
    WriteDocument(c.classVersion, c.version, {ProjectId(1)});
    SolutionKeeper keeper;
    switch (c.outcome) {
      case kFromEntries:
      case kConverted:
        keeper.Load(manager_);
        EXPECT_THAT(NotesOf(keeper), ElementsAreArray(c.outcome == kFromEntries ? fromEntries : converted));
        // Only class version 3 stores an address book; older ones leave it empty.
        EXPECT_EQ(keeper.GetAddressBook().subscribers_list.size(), c.classVersion >= 3 ? 1u : 0u);
        break;
      case kTooNew:
        EXPECT_EQ(Expect<VersionException>([&] { keeper.Load(manager_); }).code(), 0);
        // The version check throws while Solution.xml is read, so no project is loaded.
        EXPECT_TRUE(keeper.GetProjects().empty());
        break;
      case kUnreadable:
        EXPECT_STREQ(Expect<SerializeException>([&] { keeper.Load(manager_); }).what(), "Can't serialize");
        break;
    }
  }
}

TEST_F(SolutionKeeperTest, ClassVersionsNewerThanTheReaderFailToLoad) {
  struct Case {
    const char* record;
    std::string stored;  // the fixture's attributes of the record's first element
    std::string newer;
  };
  // Each case raises the version attribute of one record's first element to one past the
  // fixture's.
  const Case cases[] = {
      {"project", R"(class_id="1" tracking_level="1" version="4")", R"(class_id="1" tracking_level="1" version="5")"},
      {"task", R"(class_id="12" tracking_level="1" version="4")", R"(class_id="12" tracking_level="1" version="5")"},
      {"thought pad", R"(class_id="27" tracking_level="0" version="2")", R"(class_id="27" tracking_level="0" version="3")"},
  };
  Write("Solution.xml", Utf16Le(SolutionXml(3, 3, {ProjectId(1)})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string project = ProjectXml(ProjectId(1));
    // Fails the case when the fixture lacks these attributes, instead of passing with the document
    // unchanged.
    ASSERT_NE(project.find(c.stored), std::string::npos);
    Write(ProjectId(1) + ".xml", Utf16Le(Replace(project, c.stored, c.newer)));
    SolutionKeeper keeper;
    EXPECT_STREQ(Expect<SerializeException>([&] { keeper.Load(manager_); }).what(), "Can't serialize");
  }
}

TEST_F(SolutionKeeperTest, ADocumentWithoutProjectsStartsNoThread) {
  // Class version 2 with an empty list: the load succeeds and the starter is never called.
  WriteDocument(2, 3, {});
  CountingStarter starter;
  SolutionKeeper keeper(starter.Get());
  keeper.Load(manager_);
  EXPECT_TRUE(keeper.GetProjects().empty());
  EXPECT_EQ(starter.started, 0);
}

TEST_F(SolutionKeeperTest, ProjectsKeepTheDocumentsOrderWhenThreadsFinishInReverse) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 6; ++i) ids.push_back(ProjectId(i));
  ids.push_back(ProjectId(3));  // listed twice: read twice
  WriteDocument(3, 3, ids);
  // Each project's read waits for the next one's, so the sixth is read first.
  for (std::size_t i = 0; i + 2 < ids.size(); ++i) {
    // Gates each of the first five entries on the entry after it, so the sixth project's entry is
    // the only ungated one. The repeated ProjectId(3) shares its entry name with ids[2] and waits
    // with it.
    manager_->waitFor[CPCommon::Utf8ToWide(ids[i] + ".xml")] = CPCommon::Utf8ToWide(ids[i + 1] + ".xml");
  }
  CountingStarter starter;
  SolutionKeeper keeper(starter.Get());
  keeper.Load(manager_);

  std::vector<Guid> loaded;
  for (const auto& project : keeper.GetProjects()) loaded.push_back(project->GetId());
  std::vector<Guid> expected;
  for (const auto& id : ids) expected.push_back(MakeGuid(id.c_str()));
  EXPECT_EQ(loaded, expected);
  const auto finished = manager_->Finished();
  ASSERT_GE(finished.size(), 3u);
  EXPECT_EQ(finished[1], CPCommon::Utf8ToWide(ids[5] + ".xml"));  // after Solution.xml
  // Seven list items start seven threads, the repeated one included.
  EXPECT_EQ(starter.started, 7);
  EXPECT_EQ(starter.ended, 7);
  EXPECT_NE(keeper.GetProjects().front(), keeper.GetProjects().back());
}

TEST_F(SolutionKeeperTest, AMissingProjectFailsOnlyAfterEveryThreadHasEnded) {
  const std::vector<std::string> ids = {ProjectId(1), ProjectId(2), ProjectId(3)};
  WriteDocument(3, 3, ids);
  storage_->DeleteFile(CPCommon::Utf8ToWide(ids[0] + ".xml"));
  // The other projects are read only after the missing one has failed.
  const std::wstring missing = CPCommon::Utf8ToWide(ids[0] + ".xml");
  manager_->waitFor[CPCommon::Utf8ToWide(ids[1] + ".xml")] = missing;
  manager_->waitFor[CPCommon::Utf8ToWide(ids[2] + ".xml")] = missing;
  CountingStarter starter;
  SolutionKeeper keeper(starter.Get());
  const auto error = Expect<StorageLib::StorageException>([&] { keeper.Load(manager_); });
  EXPECT_EQ(error.code(), StorageLib::StorageException::kEntryNotFound);
  // All three threads ended before the exception reached the caller.
  EXPECT_EQ(starter.ended, 3);
  // Solution.xml and three project reads; the failed read counts because MarkEnd records reads
  // that throw.
  EXPECT_EQ(manager_->Finished().size(), 4u);
}

TEST_F(SolutionKeeperTest, TheFirstFailedProjectInListOrderIsThrown) {
  const std::vector<std::string> ids = {ProjectId(1), ProjectId(2), ProjectId(3)};
  WriteDocument(3, 3, ids);
  storage_->DeleteFile(CPCommon::Utf8ToWide(ids[1] + ".xml"));
  Write(ids[2] + ".xml", Utf16Le("<?xml version=\"1.0\"?><broken"));
  // The unreadable third project fails before the missing second one.
  manager_->waitFor[CPCommon::Utf8ToWide(ids[1] + ".xml")] = CPCommon::Utf8ToWide(ids[2] + ".xml");
  SolutionKeeper keeper;
  // The missing second project wins over the third, although the third failed first.
  EXPECT_EQ(Expect<StorageLib::StorageException>([&] { keeper.Load(manager_); }).code(),
            StorageLib::StorageException::kEntryNotFound);

  // With the second project restored, the third's parse failure is the first in list order.
  Write(ids[1] + ".xml", Utf16Le(ProjectXml(ids[1])));
  SolutionKeeper second;
  EXPECT_STREQ(Expect<SerializeException>([&] { second.Load(manager_); }).what(), "Can't serialize");
}

TEST_F(SolutionKeeperTest, AThreadThatCannotStartIsThrownAfterTheOthersAreJoined) {
  WriteDocument(3, 3, {ProjectId(1), ProjectId(2), ProjectId(3), ProjectId(4)});
  CountingStarter starter;
  // Starts 0 and 1 succeed and start 2 throws, so the threads for the third and fourth projects
  // never start.
  starter.failAt = 2;
  SolutionKeeper keeper(starter.Get());
  const auto error = Expect<std::system_error>([&] { keeper.Load(manager_); });
  EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
  EXPECT_EQ(starter.started, 2);
  EXPECT_EQ(starter.ended, 2);
}

// Within a bound the loading thread reads too, and no more threads run than the
// bound grants; what is read is what a thread per project reads.
TEST_F(SolutionKeeperTest, WithinABoundTheSameDocumentLoadsOnTheThreadsItGrants) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 6; ++i) ids.push_back(ProjectId(i));
  ids.push_back(ProjectId(2));  // listed twice: read twice
  WriteDocument(3, 3, ids);
  WriteNotesEntries();
  SolutionKeeper unbounded;
  unbounded.Load(manager_);
  std::vector<Guid> expectedIds;
  for (const auto& project : unbounded.GetProjects()) expectedIds.push_back(project->GetId());
  ASSERT_EQ(expectedIds.size(), ids.size());

  struct Case {
    std::size_t limit;
    std::size_t takenBefore;  // permits that other loads of the batch hold
    int mostStarted;
  };
  // mostStarted is limit − 1 − takenBefore, since the loading thread holds a permit of its own and
  // the others' permits are taken. For limit 32 the count is capped at 6: one thread per list item
  // beyond the one the loading thread reads.
  const Case cases[] = {{1, 0, 0}, {2, 0, 1}, {4, 0, 3}, {4, 3, 0}, {4, 2, 1}, {32, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", taken " << c.takenBefore);
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> started{0};
    // Counts every start and records the most threads started and not yet ended.
    ThreadBound bound(c.limit, [&](std::function<void()> body) {
      ++started;
      mostRunning = std::max(mostRunning.load(), ++running);
      return std::thread([&running, body = std::move(body)] {
        body();
        --running;
      });
    });
    {
      // These permits are held through the load and freed at the end of the block.
      const ThreadBound::Permits others(bound, c.takenBefore);
      ASSERT_EQ(others.Count(), c.takenBefore);
      SolutionKeeper keeper;
      keeper.Load(manager_, bound);
      std::vector<Guid> loaded;
      for (const auto& project : keeper.GetProjects()) loaded.push_back(project->GetId());
      EXPECT_EQ(loaded, expectedIds);
      EXPECT_EQ(NotesOf(keeper), NotesOf(unbounded));
      EXPECT_LE(started, c.mostStarted);
      EXPECT_LE(mostRunning, c.mostStarted);
    }
    EXPECT_EQ(bound.Free(), c.limit - 1);  // every permit came back
  }
}

TEST_F(SolutionKeeperTest, WithinABoundFailuresAreThoseOfAThreadPerProject) {
  const std::vector<std::string> ids = {ProjectId(1), ProjectId(2), ProjectId(3), ProjectId(4)};
  WriteDocument(3, 3, ids);
  storage_->DeleteFile(CPCommon::Utf8ToWide(ids[2] + ".xml"));
  Write(ids[3] + ".xml", Utf16Le("<?xml version=\"1.0\"?><broken"));
  // With limit 1 the loading thread reads everything; limits 2 and 8 add threads. Each must give
  // the same first failure in list order.
  for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    SCOPED_TRACE(limit);
    ThreadBound bound(limit);
    SolutionKeeper keeper;
    // The missing third project comes first in list order.
    EXPECT_EQ(Expect<StorageLib::StorageException>([&] { keeper.Load(manager_, bound); }).code(),
              StorageLib::StorageException::kEntryNotFound);
    EXPECT_EQ(bound.Free(), limit - 1);
  }

  WriteDocument(3, 3, ids);
  CountingStarter starter;
  // One extra thread starts and the next start throws.
  starter.failAt = 1;
  ThreadBound failing(8, starter.Get());
  SolutionKeeper keeper;
  const auto error = Expect<std::system_error>([&] { keeper.Load(manager_, failing); });
  EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
  EXPECT_EQ(starter.started, 1);
  EXPECT_EQ(starter.ended, 1);
  // Every permit is back after the failed start.
  EXPECT_EQ(failing.Free(), 7u);
}

TEST_F(SolutionKeeperTest, SubtaskChainsDeeperThanTheBoundFailToLoad) {
  struct Case {
    int chain;  // tasks below the fixture's second level
    bool loads;
  };
  // A chain of 254 tasks below the fixture's second level loads, while 255 and 400 are refused.
  const Case cases[] = {{254, true}, {255, false}, {400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    Write("Solution.xml", Utf16Le(SolutionXml(3, 3, {ProjectId(1)})));
    Write(ProjectId(1) + ".xml", Utf16Le(ProjectXml(ProjectId(1), Chain(c.chain))));
    SolutionKeeper keeper;
    if (c.loads) {
      keeper.Load(manager_);
      // The fixture's four tasks plus the chain.
      EXPECT_EQ(NotesOf(keeper).size(), 4u + c.chain);
    } else {
      EXPECT_STREQ(Expect<SerializeException>([&] { keeper.Load(manager_); }).what(), "Can't serialize");
    }
  }
}

TEST_F(SolutionKeeperTest, TasksThatAreNotATreeFailToLoad) {
  // A task listed below itself, and a task listed twice: the archive refers back to
  // an object it read before instead of holding a new one.
  const std::string cases[] = {
      "<count>1</count><item_version>1</item_version>"
      "<item><px class_id_reference=\"12\" object_id_reference=\"_3\"></px></item>",
      "<count>1</count><item_version>1</item_version>"
      "<item><px class_id_reference=\"12\" object_id_reference=\"_1\"></px></item>",
  };
  for (const std::string& subtasks : cases) {
    SCOPED_TRACE(subtasks);
    Write("Solution.xml", Utf16Le(SolutionXml(3, 3, {ProjectId(1)})));
    Write(ProjectId(1) + ".xml", Utf16Le(ProjectXml(ProjectId(1), subtasks)));
    SolutionKeeper keeper;
    EXPECT_STREQ(Expect<SerializeException>([&] { keeper.Load(manager_); }).what(), "Can't serialize");
    // A refused tree leaves the keeper with no projects.
    EXPECT_TRUE(keeper.GetProjects().empty());
  }
}

// The end tag of a pointer element is read after the project or task is whole and
// before its shared pointer holds it; a failure there must free what was read (the
// sanitizer build sees a leak).
TEST_F(SolutionKeeperTest, TextBeforeAnyPointerEndTagFailsToLoad) {
  const std::string project = ProjectXml(ProjectId(1));
  const std::string tag = "</px>";
  int tags = 0;
  // One case per </px> in the fixture; stray text just before that end tag makes the parse fail at
  // that point.
  for (auto at = project.find(tag); at != std::string::npos; at = project.find(tag, at + tag.size()), ++tags) {
    SCOPED_TRACE("text before </px> at offset " + std::to_string(at));
    Write("Solution.xml", Utf16Le(SolutionXml(3, 3, {ProjectId(1)})));
    Write(ProjectId(1) + ".xml", Utf16Le(project.substr(0, at) + "stray" + project.substr(at)));
    SolutionKeeper keeper;
    EXPECT_STREQ(Expect<SerializeException>([&] { keeper.Load(manager_); }).what(), "Can't serialize");
    EXPECT_TRUE(keeper.GetProjects().empty());
  }
  EXPECT_EQ(tags, 5);  // the project and its four tasks, one of them a subtask
}

TEST_F(SolutionKeeperTest, SolutionEntryFailures) {
  // A container without Solution.xml.
  Write("other.txt", {'x'});
  SolutionKeeper missing;
  EXPECT_EQ(Expect<StorageLib::StorageException>([&] { missing.Load(manager_); }).code(),
            StorageLib::StorageException::kEntryNotFound);

  // An empty entry cannot be parsed.
  Write("Solution.xml", {});
  SolutionKeeper empty;
  Expect<SerializeException>([&] { empty.Load(manager_); });

  // A last odd byte is not part of the text.
  std::vector<char> odd = Utf16Le(SolutionXml(2, 3, {}));
  // The odd last byte is dropped, so the text is whole and the load succeeds.
  odd.push_back('<');
  Write("Solution.xml", odd);
  SolutionKeeper oddKeeper;
  oddKeeper.Load(manager_);
  EXPECT_TRUE(oddKeeper.GetProjects().empty());

  // Renaming the start tag of the tags element breaks the sequence of names serialize expects.
  Write("Solution.xml", Utf16Le(Replace(SolutionXml(2, 3, {}), "<tags", "<tag")));
  SolutionKeeper misnamed;
  Expect<SerializeException>([&] { misnamed.Load(manager_); });
}

}  // namespace
}  // namespace CorvantiPellora::KeepersLib
