/*
 * Drives StorageManager against a real ZIP container made in a fresh temporary folder, checking
 * how it adds, opens, commits, schedules, purges and reads attached files. Each test starts from
 * SetUp: a container holding kEntry ("att") and Solution.xml, a work folder tempRoot_ for copies,
 * a FakeOpener that records open requests instead of opening anything, and CountingGuids so new
 * names are predictable. Files come from OpenFile, AddFile or OpenEntry, and dropping the last
 * File of an attached entry schedules that entry for PurgeDeleted. Failures are checked by the
 * numeric code of StorageManagerException or StorageException.
 */
#include "storage/storage_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "storage/storage.h"

namespace CorvantiPellora::StorageLib {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// GUIDs {00000001-0000-...}, {00000002-0000-...} and so on.
class CountingGuids : public Platform::IGuidGenerator {
 public:
  // Each call gives a GUID whose Data1 is one more than the last, starting at 1, so the n-th GUID
  // a manager takes carries GuidText(n); the counter is atomic, so calls from several threads
  // still get distinct numbers.
  CPCommon::Guid NewGuid() override {
    CPCommon::Guid guid;
    guid.Data1 = ++count_;
    return guid;
  }

 private:
  std::atomic<std::uint32_t> count_{0};
};

// Text of the GUID that CountingGuids hands out as its number-th, for comparing with entry names;
// GuidText(2) is the second GUID taken.
std::wstring GuidText(std::uint32_t number) {
  CPCommon::Guid guid;
  guid.Data1 = number;
  return CPCommon::GuidToString(guid);
}

// Stands in for the desktop: records what it was asked to open.
class FakeOpener : public Platform::IFileOpener {
 public:
  // Records every path it is asked for, even when set_succeed(false) makes it report failure, so
  // tests see failed requests as well.
  bool Open(const fs::path& file) override {
    std::lock_guard guard(lock_);
    opened_.push_back(file);
    return succeed_;
  }
  // Returns a copy taken under the lock, so callers can index it while the manager may still be
  // appending.
  std::vector<fs::path> opened() {
    std::lock_guard guard(lock_);
    return opened_;
  }
  void set_succeed(bool succeed) { succeed_ = succeed; }

 private:
  std::mutex lock_;
  std::vector<fs::path> opened_;
  // Atomic so set_succeed can run while another thread is inside Open.
  std::atomic<bool> succeed_{true};
};

// Reads the whole file in binary mode; a missing file gives an empty string because the stream
// fails at once.
std::string ReadDiskFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed before the function returns, and a later
// read sees the text.
void WriteDiskFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Folds only ASCII A to Z, which is how these tests spell schedule keys; "CP_FILES/X.TXT" becomes
// "cp_files/x.txt".
std::wstring Lower(std::wstring name) {
  for (wchar_t& c : name) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return name;
}

// Converts a wide path from the manager through UTF-8, so it can be compared with or read from
// disk.
fs::path Disk(const std::wstring& path) { return fs::path(CPCommon::WideToUtf8(path)); }

// Expects call to throw StorageManagerException with this code and the fixed text; a normal return
// records a failure, and other exception types are not caught here.
template <class Callable>
void ExpectManagerCode(std::int32_t code, Callable&& call) {
  try {
    call();
    ADD_FAILURE() << "no StorageManagerException";
  } catch (const StorageManagerException& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_STREQ(error.what(), "StorageManager error");
  }
}

// Same check for the container's StorageException, by code only.
template <class Callable>
void ExpectStorageCode(std::int32_t code, Callable&& call) {
  try {
    call();
    ADD_FAILURE() << "no StorageException";
  } catch (const StorageException& error) {
    EXPECT_EQ(error.code(), code);
  }
}

// An attached entry directly in cp_files with an upper-case GUID; SetUp stores "att" under it, and
// tests use its lower-cased form as the schedule key.
const std::wstring kEntry = L"cp_files/{0A0A0A0A-0000-0000-0000-000000000001}.txt";

class StorageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the buffer must be writable, and the folder exists
    // once it returns.
    std::string pattern = (fs::temp_directory_path() / "cp-manager-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The work folder is a child of folder_, so doc.zip and outside.txt lie outside it and give
    // real files for the outside-path cases.
    tempRoot_ = folder_ / "work";
    fs::create_directories(tempRoot_);
    opener_ = std::make_shared<FakeOpener>();
    storage_ = std::make_shared<Storage>(folder_ / "doc.zip");
    // The container holds kEntry with three bytes, which matches OpenEntry's declared size, and
    // the root entry Solution.xml.
    storage_->WriteFile(std::vector<char>{'a', 't', 't'}, kEntry);
    storage_->WriteFile(std::vector<char>{'<'}, L"Solution.xml");
    manager_ = std::make_shared<StorageManager>(tempRoot_, opener_, std::make_shared<CountingGuids>());
    manager_->SetStorage(storage_);
  }
  void TearDown() override {
    // The manager is released while its work folder still exists.
    manager_.reset();
    fs::remove_all(folder_);
  }

  // Sorted, so comparisons do not depend on the archive's order; "Solution.xml" comes before
  // "cp_files/..." because 'S' sorts before 'c'.
  std::list<std::wstring> Entries(IStorage& storage) {
    std::list<std::wstring> names;
    storage.List(names);
    names.sort();
    return names;
  }
  // A missing entry throws the container's StorageException.
  std::string EntryText(IStorage& storage, const std::wstring& entry) {
    std::vector<char> bytes;
    storage.ReadFile(entry, bytes);
    return std::string(bytes.begin(), bytes.end());
  }
  // With extract true the manager is asked for a working copy at once; otherwise the File only
  // carries the entry name and size.
  std::shared_ptr<File> OpenEntry(const std::wstring& entry, bool extract = false) {
    FileContext context;
    context.size = 3;
    context.storage_path = entry;
    return manager_->OpenFile(context, extract);
  }
  // Moves the file's last-write time by delta from what it is now.
  static void Touch(const std::wstring& path, std::chrono::nanoseconds delta) {
    fs::last_write_time(Disk(path), fs::last_write_time(Disk(path)) + delta);
  }

  fs::path folder_;
  fs::path tempRoot_;
  std::shared_ptr<FakeOpener> opener_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<StorageManager> manager_;
};

TEST_F(StorageManagerTest, AddFileOfAMissingPathIsCodeOne) {
  // Neither a missing path nor a folder can be measured, so both give code 1.
  ExpectManagerCode(1, [&] { manager_->AddFile(folder_ / "absent.txt"); });
  ExpectManagerCode(1, [&] { manager_->AddFile(folder_); });
  // The failed adds left nothing pending, so CommitAll stores nothing.
  manager_->CommitAll();
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry));
}

TEST_F(StorageManagerTest, CommitAllStoresAddedFilesUnderNewNamesWithTheSourceExtension) {
  struct Case {
    const char* source;
    std::wstring extension;
  };
  // The extension keeps its case (".PDF"), a dot in a parent folder counts for nothing, and only
  // the last dot of "archive.tar.gz" is used.
  const Case cases[] = {{"report.PDF", L".PDF"}, {"no extension", L""},
                        {"dotted.dir/plain", L""}, {"archive.tar.gz", L".gz"}};
  std::vector<std::shared_ptr<File>> files;
  for (const Case& c : cases) {
    const fs::path source = folder_ / c.source;
    fs::create_directories(source.parent_path());
    WriteDiskFile(source, c.source);
    files.push_back(manager_->AddFile(source));
    // An added file gets no entry name until it is committed, and its working copy is the source
    // itself.
    EXPECT_EQ(files.back()->GetStoragePath(), L"");
    EXPECT_EQ(Disk(files.back()->GetTempPath()), source);
  }
  manager_->CommitAll();

  std::vector<std::wstring> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].source);
    const std::wstring name = files[i]->GetStoragePath();
    // "cp_files/" is 9 characters and a braced GUID 38, so "report.PDF" gives 9 + 38 + 4 = 51
    // characters.
    ASSERT_EQ(name.size(), 9u + 38u + cases[i].extension.size());
    EXPECT_EQ(name.substr(0, 9), L"cp_files/");
    EXPECT_EQ(name.substr(47), cases[i].extension);
    EXPECT_EQ(EntryText(*storage_, name), cases[i].source);
    names.push_back(name);
  }
  // One fresh GUID per file, none taken twice.
  EXPECT_EQ(names.size(), 4u);
  std::vector<std::wstring> guids;
  // Characters 9 to 46 are the GUID text; the four adds took GUIDs 1 to 4 in some order.
  for (const auto& name : names) guids.push_back(name.substr(9, 38));
  EXPECT_THAT(guids, UnorderedElementsAre(GuidText(1), GuidText(2), GuidText(3), GuidText(4)));

  // Registered now: a second pass stores nothing again.
  const auto before = Entries(*storage_);
  manager_->CommitAll();
  EXPECT_EQ(Entries(*storage_), before);
  // Two entries from SetUp plus the four added ones.
  EXPECT_EQ(before.size(), 6u);
}

TEST_F(StorageManagerTest, TheLastFileOfAnEntrySchedulesIt) {
  const std::wstring key = L"cp_files/{0a0a0a0a-0000-0000-0000-000000000001}.txt";
  auto first = OpenEntry(kEntry);
  // The same entry in another case, so both Files hold one entry.
  auto second = OpenEntry(L"CP_FILES/{0A0A0A0A-0000-0000-0000-000000000001}.TXT");
  first.reset();
  // One of the two Files remains, so the entry is not scheduled yet.
  ExpectManagerCode(1, [&] { manager_->Unschedule(key); });
  second.reset();
  // The key is stored lower-cased and Unschedule compares it exactly, so kEntry's own spelling is
  // not found.
  ExpectManagerCode(1, [&] { manager_->Unschedule(kEntry); });  // other case
  ExpectManagerCode(1, [&] { manager_->Unschedule(L"cp_files/other.txt"); });

  // Unschedule keeps the entry through a purge.
  manager_->Unschedule(key);
  // The entry was taken off the schedule, so the purge has nothing to delete.
  manager_->PurgeDeleted();
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry));

  // A new File under the name takes it off the schedule as well.
  OpenEntry(kEntry).reset();
  // The reset just before scheduled the entry again; opening a new File under it takes it off the
  // schedule, so the purge keeps it.
  auto again = OpenEntry(kEntry);
  manager_->PurgeDeleted();
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry));

  again.reset();
  // Now the last File is gone: the purge deletes the entry and clears its key, so Unschedule finds
  // nothing.
  manager_->PurgeDeleted();
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml"));
  ExpectManagerCode(1, [&] { manager_->Unschedule(key); });
}

TEST_F(StorageManagerTest, OnlyAttachedFilesAreEverScheduled) {
  // No name here has a file name directly inside cp_files/, so dropping its File schedules nothing
  // in any spelling.
  for (const wchar_t* name : {L"Solution.xml", L"notes\\{0A0A0A0A-0000-0000-0000-000000000001}",
                              L"cp_files", L"cp_files/"}) {
    SCOPED_TRACE(CPCommon::WideToUtf8(name));
    OpenEntry(name).reset();
    ExpectManagerCode(1, [&] { manager_->Unschedule(Lower(name)); });
  }
  manager_->PurgeDeleted();
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry));
}

TEST_F(StorageManagerTest, AWorkingCopyNamedByTheDocumentOutsideTheTempFolderIsNeverUsed) {
  const fs::path outside = folder_ / "outside.txt";
  WriteDiskFile(outside, "secret");
  fs::create_directories(tempRoot_ / "sub");
  // Four ways to name a working copy outside tempRoot_: absolute, through ".." from inside,
  // relative, and a foreign drive path.
  const std::wstring outsideTexts[] = {
      CPCommon::Utf8ToWide(outside.string()),
      CPCommon::Utf8ToWide((tempRoot_ / "sub" / ".." / ".." / "outside.txt").string()),
      L"outside.txt",
      L"C:\\Users\\someone\\AppData\\Local\\Temp\\{X}.txt",
  };
  for (const std::wstring& temp : outsideTexts) {
    SCOPED_TRACE(CPCommon::WideToUtf8(temp));
    FileContext context;
    context.storage_path = kEntry;
    context.temp_path = temp;
    // Extraction ignores the named copy and writes a fresh one directly in tempRoot_ from the
    // container's bytes.
    auto extracted = manager_->OpenFile(context, true);
    EXPECT_EQ(Disk(extracted->GetTempPath()).parent_path(), tempRoot_);
    EXPECT_EQ(ReadDiskFile(Disk(extracted->GetTempPath())), "att");

    // Without extraction the outside name is not kept as the temp path; Execute then extracts into
    // tempRoot_ and, given an empty display name, opens that working copy itself.
    auto later = manager_->OpenFile(context, false);
    EXPECT_EQ(later->GetTempPath(), L"");
    manager_->Execute(later, L"");
    EXPECT_EQ(opener_->opened().back().parent_path(), tempRoot_);
    EXPECT_EQ(ReadDiskFile(opener_->opened().back()), "att");

    // Without an entry name nothing is left to store: the outside file is not taken.
    context.storage_path = WidePath();
    auto pending = manager_->OpenFile(context, false);
    ExpectManagerCode(4, [&] { manager_->Commit(pending); });
  }
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry));

  // A working copy of our own is taken as it is.
  const fs::path own = tempRoot_ / "own.txt";
  WriteDiskFile(own, "own");
  FileContext context;
  context.storage_path = kEntry;
  context.temp_path = CPCommon::Utf8ToWide(own.string());
  // A path already inside tempRoot_ is kept as the File's working copy and is not extracted again.
  EXPECT_EQ(Disk(manager_->OpenFile(context, true)->GetTempPath()), own);
}

TEST_F(StorageManagerTest, OpenedCopiesStayInsideTheirNumberedFolder) {
  struct Case {
    std::wstring displayName;
    fs::path expected;  // relative to tempRoot; empty: the working copy itself
  };
  // The name pellora_tmp_0 is taken by a plain file, so the first numbered folder made is
  // pellora_tmp_1.
  WriteDiskFile(tempRoot_ / "pellora_tmp_0", "a plain file takes the number");
  // Display names are cut to their last component whatever separator or drive prefix they use, so
  // "../../x" opens as pellora_tmp_1/x; x then takes folders 1 to 4 in turn, while report.txt
  // lands in pellora_tmp_1 again beside x. Names that leave no file name open the working copy
  // itself.
  const Case cases[] = {
      {L"../../x", "pellora_tmp_1/x"},  {L"C:\\d\\x", "pellora_tmp_2/x"},
      {L"/abs/x", "pellora_tmp_3/x"},   {L"C:x", "pellora_tmp_4/x"},
      {L"report.txt", "pellora_tmp_1/report.txt"},
      {L".", ""}, {L"..", ""}, {L"", ""}, {L"folder/", ""}, {L"a\\..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CPCommon::WideToUtf8(c.displayName));
    // A new File for each case, so each one gets its own opened copy.
    auto file = OpenEntry(kEntry);
    manager_->Execute(file, c.displayName);
    const fs::path opened = Disk(file->GetOpenedPath());
    EXPECT_EQ(opened, c.expected.empty() ? Disk(file->GetTempPath()) : tempRoot_ / c.expected);
    EXPECT_EQ(opener_->opened().back(), opened);
    EXPECT_EQ(ReadDiskFile(opened), "att");
  }
  // Nothing escaped the work folder through ".." or an absolute path.
  EXPECT_FALSE(fs::exists(folder_ / "x"));
  EXPECT_FALSE(fs::exists("/abs/x"));
}

TEST_F(StorageManagerTest, ExecuteMakesOneCopyAndAFailedOpenKeepsIt) {
  auto file = OpenEntry(kEntry);
  opener_->set_succeed(false);
  // A refused open is code 0, yet the opened copy is already made and recorded.
  ExpectManagerCode(0, [&] { manager_->Execute(file, L"note.txt"); });
  const std::wstring opened = file->GetOpenedPath();
  EXPECT_EQ(Disk(opened), tempRoot_ / "pellora_tmp_0" / "note.txt");
  opener_->set_succeed(true);
  // The second Execute reuses the recorded copy and ignores the new display name, so the opener
  // sees one path twice and no second folder is made.
  manager_->Execute(file, L"other.txt");
  EXPECT_EQ(file->GetOpenedPath(), opened);
  EXPECT_THAT(opener_->opened(), ElementsAre(Disk(opened), Disk(opened)));
  EXPECT_FALSE(fs::exists(tempRoot_ / "pellora_tmp_1"));
}

TEST_F(StorageManagerTest, CommitWritesAChangedOpenedCopyOnly) {
  auto file = OpenEntry(kEntry);
  manager_->Execute(file, L"att.txt");
  const std::wstring opened = file->GetOpenedPath();

  WriteDiskFile(Disk(opened), "edited");
  Touch(opened, -std::chrono::hours(1));  // older than recorded: not a change
  manager_->Commit(file);
  EXPECT_EQ(EntryText(*storage_, kEntry), "att");

  // Two hours forward is one hour past the recorded time, so this commit stores "edited".
  Touch(opened, std::chrono::hours(2));
  manager_->Commit(file);
  EXPECT_EQ(EntryText(*storage_, kEntry), "edited");

  WriteDiskFile(Disk(opened), "unrecorded");
  // The commit recorded the new time; three hours back puts the file before it, so "unrecorded" is
  // not stored.
  fs::last_write_time(Disk(opened), fs::last_write_time(Disk(opened)) - std::chrono::hours(3));
  manager_->Commit(file);
  EXPECT_EQ(EntryText(*storage_, kEntry), "edited");
  // Storing into the existing entry keeps its name.
  EXPECT_EQ(file->GetStoragePath(), kEntry);
}

TEST_F(StorageManagerTest, AnEditInTheSameSecondIsStillAChange) {
  auto file = OpenEntry(kEntry);
  manager_->Execute(file, L"att.txt");
  const fs::path opened = Disk(file->GetOpenedPath());
  // Both stamps fall within one whole second, 100 ms and 600 ms into it, so a change is seen below
  // one-second resolution.
  const auto second = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(opened));
  fs::last_write_time(opened, second + std::chrono::milliseconds(100));
  file->RefreshWriteTime();
  EXPECT_FALSE(file->IsModified());
  WriteDiskFile(opened, "quick edit");
  fs::last_write_time(opened, second + std::chrono::milliseconds(600));
  EXPECT_TRUE(file->IsModified());
  manager_->Commit(file);
  EXPECT_EQ(EntryText(*storage_, kEntry), "quick edit");
  // The commit records the new time, so the file is unmodified afterwards.
  EXPECT_FALSE(file->IsModified());
}

TEST_F(StorageManagerTest, AFileWhoseEntryVanishedIsStoredAgainUnderANewName) {
  // Extracting at open takes GUID 1 for the working copy; sibling gets no copy.
  auto file = OpenEntry(kEntry, true);
  auto sibling = OpenEntry(kEntry);
  storage_->DeleteFile(kEntry);
  // The entry is gone, so the commit stores under GUID 2 and keeps the .txt extension.
  manager_->Commit(file);
  const std::wstring renamed = L"cp_files/" + GuidText(2) + L".txt";  // 1 named the working copy
  EXPECT_EQ(file->GetStoragePath(), renamed);
  EXPECT_EQ(EntryText(*storage_, renamed), "att");

  // The new name belongs to file alone; the old one stays with sibling.
  file.reset();
  // Dropping file schedules only its new name; the old entry stays held by sibling until sibling
  // is dropped too.
  manager_->Unschedule(Lower(renamed));
  ExpectManagerCode(1, [&] { manager_->Unschedule(Lower(kEntry)); });
  sibling.reset();
  manager_->Unschedule(Lower(kEntry));
}

TEST_F(StorageManagerTest, NothingToStoreOrExtractGivesItsCode) {
  FileContext empty;
  // An empty context has neither entry name nor working copy: committing gives code 4, and
  // anything that must extract gives code 3.
  auto pending = manager_->OpenFile(empty, false);
  ExpectManagerCode(4, [&] { manager_->Commit(pending); });
  // CommitAll fails on the pending File with the same code.
  ExpectManagerCode(4, [&] { manager_->CommitAll(); });
  ExpectManagerCode(3, [&] { manager_->OpenFile(empty, true); });
  ExpectManagerCode(3, [&] { manager_->Extract(pending); });
  ExpectManagerCode(3, [&] { manager_->Execute(pending, L"x"); });

  // A manager that was never given a container: each call that needs one gives code 3, and
  // GetStorage reports null.
  StorageManager unconnected(tempRoot_, opener_, std::make_shared<CountingGuids>());
  auto file = unconnected.OpenFile(FileContext{0, kEntry, {}}, false);
  ExpectManagerCode(3, [&] { unconnected.Extract(file); });
  ExpectManagerCode(3, [&] { unconnected.OpenFile(FileContext{0, kEntry, {}}, true); });
  std::vector<char> bytes;
  ExpectManagerCode(3, [&] { unconnected.ReadFile(bytes, kEntry); });
  ReadBudget budget(100);
  ExpectManagerCode(3, [&] { unconnected.ReadFile(bytes, kEntry, budget); });
  ExpectManagerCode(3, [&] { unconnected.ContainerFileSize(); });
  EXPECT_EQ(unconnected.GetStorage(), nullptr);
}

TEST_F(StorageManagerTest, SetStorageTurnsEveryFileOfEveryEntryIntoANewFile) {
  const std::wstring secondEntry = L"cp_files/{0A0A0A0A-0000-0000-0000-000000000002}.bin";
  storage_->WriteFile(std::vector<char>{'b', 'i', 'n'}, secondEntry);
  auto first = OpenEntry(kEntry);
  auto survivor = OpenEntry(kEntry);
  auto other = OpenEntry(secondEntry);
  first.reset();  // the first File of the entry goes; the entry's other File remains
  OpenEntry(secondEntry).reset();

  auto target = std::make_shared<Storage>(folder_ / "moved.zip");
  // Switching containers leaves each live File with no entry name and a working copy on disk, made
  // from the old container's bytes.
  manager_->SetStorage(target);
  EXPECT_EQ(manager_->GetStorage(), target);
  for (const auto& file : {survivor, other}) {
    EXPECT_EQ(file->GetStoragePath(), L"");
    EXPECT_TRUE(fs::exists(Disk(file->GetTempPath())));
  }
  // Neither entry was ever scheduled, since each kept a live File.
  ExpectManagerCode(1, [&] { manager_->Unschedule(Lower(kEntry)); });

  // CommitAll stores both in the target under fresh names, with their original bytes.
  manager_->CommitAll();
  EXPECT_THAT(Entries(*target),
              UnorderedElementsAre(survivor->GetStoragePath(), other->GetStoragePath()));
  EXPECT_EQ(EntryText(*target, survivor->GetStoragePath()), "att");
  EXPECT_EQ(EntryText(*target, other->GetStoragePath()), "bin");
  EXPECT_NE(survivor->GetStoragePath(), kEntry);
  // The old container is left alone.
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry, secondEntry));
}

TEST_F(StorageManagerTest, AFileThatOutlivesItsManagerTellsNobody) {
  auto file = OpenEntry(kEntry);
  // The File outlives its manager, so releasing it reaches no schedule and kEntry stays.
  manager_.reset();
  file.reset();
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry));
}

TEST_F(StorageManagerTest, PurgeDeletedReportsAFailedRemoval) {
  // Schedules kEntry for deletion.
  OpenEntry(kEntry).reset();
  const fs::path document = folder_ / "doc.zip";
  const std::string bytes = ReadDiskFile(document);
  // With non-ZIP bytes in the container, the purge fails with the container's own exception.
  WriteDiskFile(document, "not a zip file");
  ExpectStorageCode(StorageException::kArchiveError, [&] { manager_->PurgeDeleted(); });
  ExpectStorageCode(StorageException::kArchiveError, [&] { manager_->Flush(false); });
  // With true, Flush does not throw on the same failure.
  manager_->Flush(true);

  // Still scheduled: a purge once the container is readable again removes it.
  WriteDiskFile(document, bytes);
  manager_->PurgeDeleted();
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml"));

  // An entry that is already gone counts as removed.
  storage_->WriteFile(std::vector<char>{'x'}, kEntry);
  OpenEntry(kEntry).reset();
  // The entry vanishes while scheduled; the purge counts it as removed and clears its key.
  storage_->DeleteFile(kEntry);
  manager_->PurgeDeleted();
  ExpectManagerCode(1, [&] { manager_->Unschedule(Lower(kEntry)); });
}

TEST_F(StorageManagerTest, AFailedStoreKeepsTheEditForTheNextCommit) {
  const fs::path source = folder_ / "draft.txt";
  WriteDiskFile(source, "draft");
  auto file = manager_->AddFile(source);
  manager_->Execute(file, L"draft.txt");
  WriteDiskFile(Disk(file->GetOpenedPath()), "edited draft");
  // The opened copy is now newer than recorded, so it counts as a change.
  Touch(file->GetOpenedPath(), std::chrono::hours(1));

  // A container in a folder that does not exist cannot be written, so the commit fails with the
  // container's error.
  manager_->SetStorage(std::make_shared<Storage>(folder_ / "no such folder" / "doc.zip"));
  ExpectStorageCode(StorageException::kArchiveError, [&] { manager_->Commit(file); });
  manager_->SetStorage(storage_);
  // Back on the real container, the edit is still pending and is stored under the newly given
  // name.
  manager_->Commit(file);
  EXPECT_EQ(EntryText(*storage_, file->GetStoragePath()), "edited draft");
}

TEST_F(StorageManagerTest, FlushStopsAtTheFirstFailureUnlessTold) {
  // An empty File that can never be committed.
  auto pending = manager_->OpenFile(FileContext{}, false);
  // Flush(false) stops at the failing commit before the root entry Solution.xml is removed.
  ExpectManagerCode(4, [&] { manager_->Flush(false); });
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry));
  // Flush(true) does not throw, yet Solution.xml stays while that commit fails.
  manager_->Flush(true);
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"Solution.xml", kEntry));
  pending.reset();
  // With the pending File gone, the flush removes the root entry and keeps the attached one.
  manager_->Flush(false);
  EXPECT_THAT(Entries(*storage_), ElementsAre(kEntry));
}

TEST_F(StorageManagerTest, PurgeRootEntriesAndDeleteFolderKeepOtherFolders) {
  storage_->WriteFile(std::vector<char>{'n'}, L"notes/{0A0A0A0A-0000-0000-0000-000000000003}");
  storage_->WriteFile(std::vector<char>{'p'}, L"{0A0A0A0A-0000-0000-0000-000000000004}.xml");
  storage_->WriteFile(std::vector<char>{'d'}, L"cp_files/deeper/y.txt");
  // Root entries are those whose names have no folder; entries in any folder stay.
  manager_->PurgeRootEntries();
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"cp_files/deeper/y.txt", kEntry,
                                              L"notes/{0A0A0A0A-0000-0000-0000-000000000003}"));
  // With a trailing slash the name matches no folder, so nothing is removed.
  manager_->DeleteFolder(L"cp_files/");
  EXPECT_EQ(Entries(*storage_).size(), 3u);
  // Only entries directly in cp_files go; cp_files/deeper/y.txt stays.
  manager_->DeleteFolder(L"cp_files");
  EXPECT_THAT(Entries(*storage_), ElementsAre(L"cp_files/deeper/y.txt",
                                              L"notes/{0A0A0A0A-0000-0000-0000-000000000003}"));
}

TEST_F(StorageManagerTest, ReadAndWriteGoToTheContainer) {
  const char bytes[] = {'h', 0, 'i'};
  // The bytes contain a zero, so the write takes an explicit size rather than a string length.
  manager_->WriteFile(bytes, 3, L"Project.xml");
  std::vector<char> out;
  // Lookup ignores case, so another spelling finds the entry.
  manager_->ReadFile(out, L"project.XML");
  EXPECT_EQ(out, std::vector<char>(bytes, bytes + 3));
  ExpectStorageCode(StorageException::kEntryNotFound, [&] { manager_->ReadFile(out, L"absent.xml"); });

  // A budgeted read is the container's: charged the entry's size, refused when over.
  EXPECT_EQ(manager_->ContainerFileSize(), fs::file_size(folder_ / "doc.zip"));
  // A limit of 4: the 3-byte entry fits once, and a second charge of 3 would make 6.
  ReadBudget budget(4);
  manager_->ReadFile(out, L"Project.xml", budget);
  EXPECT_EQ(out, std::vector<char>(bytes, bytes + 3));
  EXPECT_EQ(budget.Used(), 3u);
  ExpectStorageCode(StorageException::kExtractFailed, [&] { manager_->ReadFile(out, L"Project.xml", budget); });
}

}  // namespace
}  // namespace CorvantiPellora::StorageLib
