/*
 * Tests Storage, a document's ZIP container, against real files in a folder of its own per test:
 * round trips, lookup that ignores case and separator, replacing and batch writing, refusing bad
 * names, non-archives and non-regular files, and write-protected containers. Archives that Storage
 * does not write, including damaged ones and ones whose directory claims sizes they do not hold,
 * come from a Python script run through popen; the same script reads back what Storage writes.
 * Read limits are checked through ReadBudget and through the peak memory a read adds.
 * KeepOpenForReading and StartReadFile must give the same answers as plain reads.
 */
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/tests/child_peak_memory.h"
#include "common/text_conversion.h"

namespace CorvantiPellora::StorageLib {
namespace {

namespace fs = std::filesystem;
using CPCommon::Testing::PeakGrowthMiB;

// An absolute interpreter path, so the tests do not depend on PATH; the script takes a mode
// (sample, list, folder, claims, understates, bomb), the archive path and sometimes a size.
const std::string kPython = "/usr/bin/python3";
const std::string kForeignArchiveScript = std::string(CP_TEST_DATA_DIR) + "/make_foreign_archive.py";

std::vector<char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Throws whatever ReadFile throws, which the code checks rely on.
std::string ReadText(Storage& storage, const std::wstring& entry) {
  std::vector<char> bytes;
  storage.ReadFile(entry, bytes);
  return {bytes.begin(), bytes.end()};
}

// Names in the order List returns them, which the tests expect to be the archive's order.
std::list<std::wstring> Names(Storage& storage) {
  std::list<std::wstring> names;
  storage.List(names);
  return names;
}

// Returns everything the command printed; a non-zero exit fails the test, though the output is
// still returned, and a failed popen returns an empty string.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// Expects fn to throw StorageException with the code.
void ExpectCode(std::int32_t code, const std::function<void()>& fn) {
  try {
    fn();
    ADD_FAILURE() << "no exception, expected code " << code;
  } catch (const StorageException& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_STREQ(error.what(), "Storage error");
  }
}

class StorageTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests apart; anything left by
    // an earlier run is removed first.
    folder_ = fs::temp_directory_path() /
              ("cp-storage-test-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may take permissions away from the folder; restoring them first lets remove_all go
    // in, and errors are ignored so cleanup cannot fail a test.
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  fs::path Path(const std::string& name) const { return folder_ / name; }

  fs::path folder_;
};

TEST_F(StorageTest, RoundTripOfEveryOperation) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("<solution/>"), L"Solution.xml");
  const std::string attached = "attached bytes";
  // The pointer overload takes an explicit 32-bit size; the backslash is stored as a forward
  // slash, as the listing shows.
  storage.WriteFile(attached.data(), static_cast<std::uint32_t>(attached.size()), L"cp_files\\{A}.txt");
  // A zero-byte entry is still an entry: it is listed and reads as empty.
  storage.WriteFile(std::vector<char>(), L"empty.bin");

  EXPECT_EQ(ReadText(storage, L"Solution.xml"), "<solution/>");
  EXPECT_EQ(ReadText(storage, L"cp_files/{A}.txt"), attached);
  EXPECT_EQ(ReadText(storage, L"empty.bin"), "");
  // Names come back in the order they were written, with forward slashes.
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"Solution.xml", L"cp_files/{A}.txt", L"empty.bin"}));
  EXPECT_FALSE(storage.IsEmpty());

  storage.ExtractFile(L"cp_files/{A}.txt", Path("extracted.txt"));
  std::ifstream extracted(Path("extracted.txt"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(extracted), {}), attached);

  storage.DeleteFile(L"empty.bin");
  storage.DeleteFiles({L"Solution.xml"});
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"cp_files/{A}.txt"}));
  EXPECT_TRUE(storage.Exists(L"cp_files/{A}.txt"));
  EXPECT_FALSE(storage.Exists(L"Solution.xml"));
}

TEST_F(StorageTest, ReadsAnArchiveOfAnotherWriter) {
  const fs::path path = Path("foreign.zip");
  // The script writes an archive of its own with stored, deflated and empty entries.
  RunCommand(kPython + " " + kForeignArchiveScript + " sample " + path.string());
  Storage storage(path);
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"Solution.xml", L"cp_files/{A}.txt",
                                                     L"notes/{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}",
                                                     L"empty.bin", L"stored.txt"}));
  // Lower-case GUID hex and a backslash still find the entry.
  EXPECT_EQ(ReadText(storage, L"notes\\{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"), std::string("\0\1\2", 3));
  EXPECT_EQ(ReadText(storage, L"stored.txt"), "stored, not deflated");
  EXPECT_EQ(ReadText(storage, L"empty.bin"), "");

  // What this code writes, the other reader reads back with valid checksums.
  storage.WriteFile(Bytes("new text"), L"cp_files\\{B}.txt");
  // The new entry is listed last.
  EXPECT_EQ(RunCommand(kPython + " " + kForeignArchiveScript + " list " + path.string()),
            "Solution.xml\ncp_files/{A}.txt\nnotes/{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}\n"
            "empty.bin\nstored.txt\ncp_files/{B}.txt\n");
}

TEST_F(StorageTest, LookupIgnoresCaseAndSeparatorButNotFolders) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("x"), L"cp_files/{A}.txt");
  // Only a full entry name matches: the last component alone, the folder, a trailing slash or
  // another folder do not.
  struct Case { const wchar_t* name; bool found; } cases[] = {
      {L"cp_files/{A}.txt", true},
      {L"CP_FILES\\{a}.TXT", true},
      {L"Cp_Files/{a}.Txt", true},
      {L"{A}.txt", false},          // only the last component
      {L"cp_files", false},
      {L"cp_files/{A}.txt/", false},
      {L"other/{A}.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(storage.Exists(c.name), c.found);
  }
  // A name that Exists rejects makes ReadFile fail with kEntryNotFound.
  ExpectCode(StorageException::kEntryNotFound, [&] { ReadText(storage, L"{A}.txt"); });
}

TEST_F(StorageTest, ReplacingUnderAnotherCaseLeavesOneEntryWithTheNewBytes) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("old"), L"cp_files/{A}.txt");
  storage.WriteFile(Bytes("keep"), L"Solution.xml");
  // A write under another spelling replaces the entry in place: it keeps its position but takes
  // the new spelling.
  storage.WriteFile(Bytes("new"), L"CP_FILES\\{a}.TXT");
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"CP_FILES/{a}.TXT", L"Solution.xml"}));
  EXPECT_EQ(ReadText(storage, L"cp_files/{A}.txt"), "new");

  std::ofstream(Path("source.txt")) << "from disk";
  // AddFile replaces by the same rule, so there are still two entries.
  storage.AddFile(Path("source.txt"), L"solution.XML");
  EXPECT_EQ(Names(storage).size(), 2u);
  EXPECT_EQ(ReadText(storage, L"Solution.xml"), "from disk");
}

TEST_F(StorageTest, RefusedAddKeepsTheOldEntry) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("old"), L"cp_files/{A}.txt");
  // A missing source and a folder are both refused, and the old bytes stay.
  ExpectCode(StorageException::kAddRefused, [&] { storage.AddFile(Path("no-such-source"), L"cp_files/{A}.txt"); });
  ExpectCode(StorageException::kAddRefused, [&] { storage.AddFile(folder_, L"cp_files/{A}.txt"); });
  EXPECT_EQ(ReadText(storage, L"cp_files/{A}.txt"), "old");
}

TEST_F(StorageTest, RefusedWriteIsCodeThreeAndChangesNothing) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("old"), L"cp_files/{A}.txt");
  const std::vector<char> bytes = Bytes("new");
  // Each write is refused with kAddRefused and leaves the archive as it was; an embedded zero
  // refuses the name instead of shortening it.
  struct Case { const char* what; std::function<void()> write; } cases[] = {
      {"no bytes behind the pointer", [&] { storage.WriteFile(nullptr, 3, L"cp_files/{A}.txt"); }},
      {"vector under an empty name", [&] { storage.WriteFile(bytes, L""); }},
      {"pointer under an empty name", [&] { storage.WriteFile(bytes.data(), 3, L""); }},
      {"name cut short by a zero", [&] { storage.WriteFile(bytes, std::wstring(L"a\0b", 3)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectCode(StorageException::kAddRefused, c.write);
    EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"cp_files/{A}.txt"}));
    EXPECT_EQ(ReadText(storage, L"cp_files/{A}.txt"), "old");
  }
  // A refused write does not create a container that did not exist.
  Storage fresh(Path("fresh.zip"));
  ExpectCode(StorageException::kAddRefused, [&] { fresh.WriteFile(bytes, L""); });
  EXPECT_FALSE(fs::exists(Path("fresh.zip")));
}

TEST_F(StorageTest, ReplacementThatCannotTakeTheNewNameKeepsTheOldEntry) {
  // "cp_files/" finds the folder that an old writer stored as "cp_files\", but once
  // the new bytes are in its place libzip refuses to rename that entry to a name
  // ending in "/": the replacement as a whole is refused.
  const fs::path path = Path("foreign.zip");
  RunCommand(kPython + " " + kForeignArchiveScript + " folder " + path.string());
  Storage storage(path);
  ExpectCode(StorageException::kAddRefused, [&] { storage.WriteFile(Bytes("data"), L"cp_files/"); });
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"cp_files/", L"Solution.xml"}));
  EXPECT_EQ(ReadText(storage, L"cp_files\\"), "");
  EXPECT_EQ(ReadText(storage, L"Solution.xml"), "<solution/>");
}

// Every entry name with its bytes, in the archive's order.
std::list<std::pair<std::wstring, std::string>> Contents(Storage& storage) {
  std::list<std::pair<std::wstring, std::string>> contents;
  // Reads back each listed name, so a duplicate or unreadable name shows up as a mismatch or an
  // exception.
  for (const std::wstring& name : Names(storage)) contents.emplace_back(name, ReadText(storage, name));
  return contents;
}

// One rewrite for many entries leaves what writing them one at a time leaves: the
// same names, spellings, order and bytes, over an archive that holds entries
// already, with names that meet them under another case or separator and with a
// name listed twice.
TEST_F(StorageTest, WritingEntriesAtOnceGivesWhatWritingThemInTurnGives) {
  // Three entries exist before the batch, in both containers alike.
  const std::vector<std::pair<std::wstring, std::string>> before = {
      {L"Solution.xml", "old solution"}, {L"cp_files/{A}.txt", "old a"}, {L"notes/{N}", "old notes"}};
  // Four names meet an existing or earlier entry under another case or separator
  // (CP_FILES\{a}.TXT, {p}.XML, Solution.xml, notes\{N}) and replace it; ÄB.xml and äb.xml stay
  // two entries. So 3 existing entries plus 4 new names make 7.
  const std::vector<std::pair<std::wstring, std::string>> written = {
      {L"CP_FILES\\{a}.TXT", "new a"},  {L"{P}.xml", "project"}, {L"notes/{M}", ""},
      {L"{p}.XML", "project again"},     {L"ÄB.xml", "upper"},    {L"äb.xml", "lower"},
      {L"Solution.xml", "new solution"}, {L"notes\\{N}", std::string(5000, 'n')}};
  Storage inTurn(Path("in-turn.zip"));
  Storage atOnce(Path("at-once.zip"));
  for (Storage* storage : {&inTurn, &atOnce}) {
    for (const auto& [name, bytes] : before) storage->WriteFile(Bytes(bytes), name);
  }
  for (const auto& [name, bytes] : written) inTurn.WriteFile(Bytes(bytes), name);
  std::vector<Storage::EntryBytes> entries;
  // EntryBytes points into the strings of written, which outlive the WriteFiles call.
  for (const auto& [name, bytes] : written) entries.push_back({name, bytes.data(), bytes.size()});
  // The whole batch goes in one call; it must match the one-by-one writes in order, spelling and
  // bytes.
  atOnce.WriteFiles(entries);

  EXPECT_EQ(Contents(atOnce), Contents(inTurn));
  EXPECT_EQ(Names(atOnce).size(), 7u);

  // A fresh container takes them too, and an empty list leaves no file behind.
  Storage fresh(Path("fresh.zip"));
  fresh.WriteFiles(entries);
  Storage freshInTurn(Path("fresh-in-turn.zip"));
  for (const auto& [name, bytes] : written) freshInTurn.WriteFile(Bytes(bytes), name);
  EXPECT_EQ(Contents(fresh), Contents(freshInTurn));
  Storage none(Path("none.zip"));
  none.WriteFiles({});
  EXPECT_FALSE(fs::exists(Path("none.zip")));
}

TEST_F(StorageTest, AnEntryRefusedAmongManyLeavesTheFileAsItWas) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("old"), L"cp_files/{A}.txt");
  const std::string bytes = "new";
  // An empty name or a zero inside one sinks the whole batch, even after a valid new entry and a
  // replacement of an existing one.
  for (const std::wstring& name : {std::wstring(), std::wstring(L"a\0b", 3)}) {
    SCOPED_TRACE(CPCommon::WideToUtf8(name));
    ExpectCode(StorageException::kAddRefused, [&] {
      storage.WriteFiles({{L"cp_files/{A}.txt", bytes.data(), bytes.size()},
                          {L"b.txt", bytes.data(), bytes.size()},
                          {name, bytes.data(), bytes.size()}});
    });
    EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"cp_files/{A}.txt"}));
    EXPECT_EQ(ReadText(storage, L"cp_files/{A}.txt"), "old");
  }
  // A null data pointer with a non-zero size is refused the same way.
  ExpectCode(StorageException::kAddRefused, [&] { storage.WriteFiles({{L"c.txt", nullptr, 3}}); });
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"cp_files/{A}.txt"}));
}

// The sizes come from the directory: an entry that claims 200 MiB in a file of a
// few hundred bytes counts with that size, and nothing of it is inflated; one that
// claims 100 bytes over 3 MB of stored data counts with its stored size.
TEST_F(StorageTest, ReadBytesAreTheDirectorysLargerSizesOutsideTheFolder) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(std::vector<char>(300000, 'a'), L"Solution.xml");
  storage.WriteFile(std::vector<char>(), L"empty.bin");
  storage.WriteFile(Bytes("x"), L"notes\\{N}");
  storage.WriteFile(std::vector<char>(7000, 'f'), L"cp_files/{A}.txt");
  storage.WriteFile(std::vector<char>(900, 'f'), L"CP_Files\\{B}.txt");
  storage.WriteFile(std::vector<char>(20, 'g'), L"cp_files.txt");
  storage.WriteFile(std::vector<char>(40, 'h'), L"cp/files.txt");
  EXPECT_LT(fs::file_size(Path("doc.zip")), 10000u);  // deflated, so the sizes are not the stored ones
  // ReadBytesOutside adds up the sizes of all entries not directly in the named folder, matching
  // the folder ignoring case. For "cp_files" that leaves out {A} (7000) and {B} (900) but keeps
  // cp_files.txt (20) and cp/files.txt (40); "cp" leaves out only cp/files.txt.
  const struct {
    const wchar_t* folder;
    std::uint64_t bytes;
  } cases[] = {
      {L"cp_files", 300000 + 1 + 20 + 40},
      {L"CP_FILES", 300000 + 1 + 20 + 40},
      {L"notes", 300000 + 7000 + 900 + 20 + 40},
      {L"none", 300000 + 1 + 7000 + 900 + 20 + 40},
      {L"cp", 300000 + 1 + 7000 + 900 + 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CPCommon::WideToUtf8(c.folder));
    EXPECT_EQ(storage.ReadBytesOutside(c.folder), c.bytes);
  }

  const fs::path claims = Path("claims.zip");
  // 200u << 20 is 200 MiB, the size the entry's directory claims.
  RunCommand(kPython + " " + kForeignArchiveScript + " claims " + claims.string() + " " + std::to_string(200u << 20));
  Storage claiming(claims);
  // Counting the claim adds less than 32 MiB of peak memory, so the entry is not inflated.
  EXPECT_LT(PeakGrowthMiB([&] { return claiming.ReadBytesOutside(L"cp_files") == (200u << 20); }), 32);
  EXPECT_EQ(claiming.ReadBytesOutside(L"cp_files"), 200u << 20);

  const fs::path understates = Path("understates.zip");
  // The script prints how many bytes it stored, at least 3000000, and that larger figure is what
  // gets counted.
  const std::uint64_t stored = std::stoull(
      RunCommand(kPython + " " + kForeignArchiveScript + " understates " + understates.string() + " 3000000"));
  ASSERT_GE(stored, 3000000u);
  EXPECT_EQ(Storage(understates).ReadBytesOutside(L"cp_files"), stored);

  Storage missing(Path("missing.zip"));
  ExpectCode(StorageException::kArchiveError, [&] { missing.ReadBytesOutside(L"cp_files"); });
}

TEST_F(StorageTest, AddFileCreatesAMissingContainer) {
  std::ofstream(Path("source.txt")) << "content";
  Storage storage(Path("new.zip"));
  // The first add creates the container; the name is stored with a forward slash.
  storage.AddFile(Path("source.txt"), L"cp_files\\{C}.txt");
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"cp_files/{C}.txt"}));
  EXPECT_EQ(ReadText(storage, L"cp_files/{C}.txt"), "content");
}

TEST_F(StorageTest, MissingContainerIsNeverCreatedByReading) {
  Storage storage(Path("missing.zip"));
  // For a missing container Exists answers false, while every other read and any delete throws
  // kArchiveError.
  EXPECT_FALSE(storage.Exists(L"Solution.xml"));
  ExpectCode(StorageException::kArchiveError, [&] { storage.IsEmpty(); });
  ExpectCode(StorageException::kArchiveError, [&] { Names(storage); });
  ExpectCode(StorageException::kArchiveError, [&] { ReadText(storage, L"Solution.xml"); });
  ExpectCode(StorageException::kArchiveError, [&] { storage.ExtractFile(L"Solution.xml", Path("out")); });
  ExpectCode(StorageException::kArchiveError, [&] { storage.DeleteFile(L"Solution.xml"); });
  ExpectCode(StorageException::kArchiveError, [&] { storage.DeleteFiles({L"Solution.xml"}); });
  // Neither the container nor the extraction target was created.
  EXPECT_FALSE(fs::exists(Path("missing.zip")));
  EXPECT_FALSE(fs::exists(Path("out")));
}

TEST_F(StorageTest, EmptyAndForeignFilesAreArchiveErrors) {
  // A zero-byte file and a text file both exist, but neither is an archive.
  std::ofstream(Path("zero.zip")).close();
  std::ofstream(Path("text.zip")) << "this is not a zip archive at all";
  for (const char* name : {"zero.zip", "text.zip"}) {
    SCOPED_TRACE(name);
    Storage storage(Path(name));
    const auto sizeBefore = fs::file_size(Path(name));
    ExpectCode(StorageException::kArchiveError, [&] { storage.IsEmpty(); });
    ExpectCode(StorageException::kArchiveError, [&] { storage.Exists(L"x"); });
    // Unlike the missing-container case, Exists and writes fail too, and the write leaves the
    // file's size as it was.
    ExpectCode(StorageException::kArchiveError, [&] { storage.WriteFile(Bytes("x"), L"x"); });
    EXPECT_EQ(fs::file_size(Path(name)), sizeBefore);
  }
}

// Another program names containers and added files; what stands behind a name that
// is no regular file (a pipe would wait for a writer, a device read for ever) is
// refused at once, also behind a link and during a run of reads.
TEST_F(StorageTest, PipesAndDevicesAreRefusedWithoutWaiting) {
  // A named pipe, a link to it, and a character device serve as containers and as sources.
  ASSERT_EQ(::mkfifo(Path("pipe.zip").c_str(), 0600), 0);
  fs::create_symlink(Path("pipe.zip"), Path("link.zip"));
  for (const fs::path& name : {Path("pipe.zip"), Path("link.zip"), fs::path("/dev/zero")}) {
    SCOPED_TRACE(name.native());
    Storage storage(name);
    ExpectCode(StorageException::kArchiveError, [&] { storage.IsEmpty(); });
    ExpectCode(StorageException::kArchiveError, [&] { Names(storage); });
    ExpectCode(StorageException::kArchiveError, [&] { ReadText(storage, L"Solution.xml"); });
    // Holding the archive open does not let a later read through.
    const std::shared_ptr<void> held = storage.KeepOpenForReading();
    ExpectCode(StorageException::kArchiveError, [&] { ReadText(storage, L"Solution.xml"); });
  }
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("old"), L"cp_files/{A}.txt");
  for (const fs::path& source : {Path("pipe.zip"), Path("link.zip"), fs::path("/dev/zero")}) {
    SCOPED_TRACE(source.native());
    // As sources to add, each is refused with kAddRefused, and the old entry keeps its bytes.
    ExpectCode(StorageException::kAddRefused, [&] { storage.AddFile(source, L"cp_files/{A}.txt"); });
  }
  EXPECT_EQ(ReadText(storage, L"cp_files/{A}.txt"), "old");
}

TEST_F(StorageTest, DeletingTheLastEntryLeavesAnEmptyArchive) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("x"), L"only.txt");
  // Deleting the only entry leaves the file as an empty archive rather than removing it.
  storage.DeleteFile(L"only.txt");
  ASSERT_TRUE(fs::exists(Path("doc.zip")));
  EXPECT_TRUE(storage.IsEmpty());
  // List clears its output first, so the stale name does not survive.
  std::list<std::wstring> names{L"stale"};
  storage.List(names);
  EXPECT_TRUE(names.empty());

  // The file is made anew, with the protection the document had.
  fs::permissions(Path("doc.zip"), fs::perms::owner_read | fs::perms::owner_write);
  storage.WriteFile(Bytes("y"), L"again.txt");
  storage.DeleteFiles({L"again.txt"});
  EXPECT_TRUE(storage.IsEmpty());
  EXPECT_EQ(fs::status(Path("doc.zip")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Deleting a name that is not there throws kEntryNotFound.
  ExpectCode(StorageException::kEntryNotFound, [&] { storage.DeleteFile(L"again.txt"); });
}

TEST_F(StorageTest, DeleteFilesRemovesExactlyTheNamedEntries) {
  Storage storage(Path("doc.zip"));
  for (const wchar_t* name : {L"a", L"cp_files/b", L"c", L"d"}) storage.WriteFile(Bytes("x"), name);
  // Names match ignoring case and separator, and a name that is not there is skipped without
  // error.
  storage.DeleteFiles({L"CP_FILES\\B", L"d", L"not-there"});
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"a", L"c"}));
}

TEST_F(StorageTest, OversizedEntryIsRefusedNotRead) {
  const fs::path path = Path("bomb.zip");
  // One byte over kMaxEntryBytes is enough; the refusal comes from the declared size, so the small
  // file is never inflated.
  RunCommand(kPython + " " + kForeignArchiveScript + " bomb " + path.string() + " " +
             std::to_string(Storage::kMaxEntryBytes + 1));
  ASSERT_LT(fs::file_size(path), 2u << 20);  // a few hundred KiB that claim 256 MiB
  Storage storage(path);
  ExpectCode(StorageException::kExtractFailed, [&] { ReadText(storage, L"bomb.bin"); });
}

TEST_F(StorageTest, ABudgetIsChargedTheDeclaredSizeBeforeTheEntryIsRead) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(std::vector<char>(1000, 'a'), L"a.txt");
  storage.WriteFile(std::vector<char>(2000, 'b'), L"b.txt");
  struct Case {
    std::uint64_t limit;
    bool secondFits;
  } cases[] = {{3000, true}, {2999, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ReadBudget budget(c.limit);
    std::vector<char> bytes;
    storage.ReadFile(L"a.txt", bytes, budget);
    EXPECT_EQ(bytes.size(), 1000u);
    EXPECT_EQ(budget.Used(), 1000u);
    // Marks the buffer so a refused read can be seen to leave it unchanged.
    bytes = Bytes("kept");
    if (c.secondFits) {
      storage.ReadFile(L"b.txt", bytes, budget);
      EXPECT_EQ(bytes, std::vector<char>(2000, 'b'));
      EXPECT_EQ(budget.Used(), 3000u);
      EXPECT_FALSE(budget.Spent());
    } else {
      ExpectCode(StorageException::kExtractFailed, [&] { storage.ReadFile(L"b.txt", bytes, budget); });
      EXPECT_EQ(bytes, Bytes("kept"));
      EXPECT_TRUE(budget.Spent());
      // Spent for good: not even an entry that would fit is read any more.
      ExpectCode(StorageException::kExtractFailed, [&] { storage.ReadFile(L"a.txt", bytes, budget); });
    }
    // A name that is not there is still code 1 and costs nothing.
    ReadBudget fresh(c.limit);
    ExpectCode(StorageException::kEntryNotFound, [&] { storage.ReadFile(L"c.txt", bytes, fresh); });
    EXPECT_EQ(fresh.Used(), 0u);
  }
}

TEST_F(StorageTest, ASizeThatTheDirectoryOnlyClaimsAllocatesNothing) {
  const fs::path path = Path("claims.zip");
  RunCommand(kPython + " " + kForeignArchiveScript + " claims " + path.string() + " " + std::to_string(200u << 20));
  // A claimed 200 MiB held in less than 1 KiB of file.
  ASSERT_LT(fs::file_size(path), 1024u);
  Storage storage(path);
  const auto failsAsExtract = [&](const std::function<void()>& read) {
    try {
      read();
    } catch (const StorageException& error) {
      return error.code() == StorageException::kExtractFailed;
    }
    return false;
  };
  std::vector<char> bytes;
  const struct {
    const char* what;
    std::function<void()> read;
  } cases[] = {
      {"without a budget", [&] { storage.ReadFile(L"claims.bin", bytes); }},
      {"within a budget", [&] {
         // By the LimitFor cases kFloorBytes is 256 MiB, more than the claim, so the budget lets
         // the read start and the failure must come from the data.
         ReadBudget budget(ReadBudget::kFloorBytes);
         storage.ReadFile(L"claims.bin", bytes, budget);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Either way the read must fail with kExtractFailed while adding less than 32 MiB of peak
    // memory.
    EXPECT_LT(PeakGrowthMiB([&] { return failsAsExtract(c.read); }), 32);
  }
  // Over budget it is refused before anything is read.
  ReadBudget small(100u << 20);
  // 100 MiB is below the 200 MiB claim: refused up front, nothing charged, budget spent.
  ExpectCode(StorageException::kExtractFailed, [&] { storage.ReadFile(L"claims.bin", bytes, small); });
  EXPECT_EQ(small.Used(), 0u);
  EXPECT_TRUE(small.Spent());
}

// A read holds an entry's stored bytes whole before it inflates them: an entry whose
// directory claims 100 bytes over 3 MB of stored data is charged the 3 MB, so a
// budget that lacks room for them refuses it before anything is read.
TEST_F(StorageTest, AnEntryThatDeclaresLessThanItStoresIsChargedItsStoredSize) {
  const fs::path path = Path("understates.zip");
  const std::uint64_t stored = std::stoull(
      RunCommand(kPython + " " + kForeignArchiveScript + " understates " + path.string() + " 3000000"));
  Storage storage(path);
  std::vector<char> bytes;
  const struct {
    const char* what;
    std::function<void(ReadBudget&)> read;
  } reads[] = {
      {"read whole", [&](ReadBudget& budget) { storage.ReadFile(L"understates.bin", bytes, budget); }},
      {"read in two steps", [&](ReadBudget& budget) { storage.StartReadFile(L"understates.bin", bytes, budget)(); }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.what);
    // One byte short of the stored size, so the read is refused before any byte is read.
    ReadBudget small(stored - 1);
    ExpectCode(StorageException::kExtractFailed, [&] { read.read(small); });
    EXPECT_EQ(small.Used(), 0u);
    EXPECT_TRUE(small.Spent());
    // With room for it, it is charged its stored bytes, and the data that is more than
    // the directory declares is refused.
    ReadBudget enough(stored);
    ExpectCode(StorageException::kExtractFailed, [&] { read.read(enough); });
    EXPECT_EQ(enough.Used(), stored);
  }
}

// The limit is the larger of floor and 100 times the file size, capped at the largest value: 3500
// bytes gives 350000, so the 256 MiB floor wins; 10 MiB gives 1000 MiB; 1000 bytes with no floor
// gives 100000; 2^62 times 100 does not fit in 64 bits and gives ~0.
TEST(ReadBudgetTest, LimitIsTheLargerOfTheFloorAndAHundredTimesTheFile) {
  const struct {
    std::uint64_t fileBytes;
    std::uint64_t floor;
    std::uint64_t limit;
  } cases[] = {
      {3500, ReadBudget::kFloorBytes, 256ull << 20},
      {10ull << 20, ReadBudget::kFloorBytes, 1000ull << 20},
      {1000, 0, 100000},
      {1ull << 62, 0, ~0ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileBytes);
    EXPECT_EQ(ReadBudget::LimitFor(c.fileBytes, c.floor), c.limit);
  }
}

TEST_F(StorageTest, FileSizeIsOfTheFileThatReadsSee) {
  Storage storage(Path("doc.zip"));
  // Before the first write there is no file, so FileSize fails as a read would.
  ExpectCode(StorageException::kArchiveError, [&] { storage.FileSize(); });
  storage.WriteFile(Bytes("first"), L"a.txt");
  const std::uint64_t first = fs::file_size(Path("doc.zip"));
  EXPECT_EQ(storage.FileSize(), first);

  // While the archive is held open, FileSize reports the file that was opened, not the one another
  // Storage writes over it.
  const auto keepOpen = storage.KeepOpenForReading();
  Storage other(Path("doc.zip"));
  other.WriteFile(std::vector<char>(4096, 'x'), L"b.txt");
  EXPECT_EQ(storage.FileSize(), first);
  // Its own write makes the kept archive follow the new file, so the size is the file's current
  // one.
  storage.WriteFile(Bytes("own"), L"c.txt");
  EXPECT_EQ(storage.FileSize(), fs::file_size(Path("doc.zip")));
}

TEST_F(StorageTest, DamagedEntryIsAnExtractError) {
  Storage storage(Path("doc.zip"));
  const std::string text(4096, 'a');
  storage.WriteFile(Bytes(text), L"data.txt");
  // Flip bytes inside the compressed data: the CRC check must catch it.
  std::fstream file(Path("doc.zip"), std::ios::in | std::ios::out | std::ios::binary);
  // Opened for input and output, so the write patches bytes in place without truncating the file.
  file.seekp(30 + 8 + 4);
  file.write("\xFF\xFF\xFF\xFF", 4);
  file.close();
  ExpectCode(StorageException::kExtractFailed, [&] { ReadText(storage, L"data.txt"); });
}

// What a read gave: the bytes, or the code it failed with.
struct ReadOutcome {
  std::int32_t code = 0;
  std::vector<char> bytes;
  // What the budget was charged, so two reads must match in cost too.
  std::uint64_t charged = 0;

  bool operator==(const ReadOutcome&) const = default;
};

// Each read gets a fresh budget of the floor size; on failure any bytes written are dropped, so
// failed outcomes compare by code and charge.
ReadOutcome Outcome(const std::function<void(std::vector<char>&, ReadBudget&)>& read) {
  ReadOutcome outcome;
  ReadBudget budget(ReadBudget::kFloorBytes);
  try {
    read(outcome.bytes, budget);
  } catch (const StorageException& error) {
    outcome.code = error.code();
    outcome.bytes.clear();
  }
  outcome.charged = budget.Used();
  return outcome;
}

// Little-endian: bytes 10 27 00 00 (hex) give 0x2710, which is 10000; at() throws if the field
// runs past the data.
std::uint32_t U32At(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data.at(at + i));
  return value;
}

// Offsets in a ZIP file of one entry, as the format lays them out.
struct OneEntryLayout {
  std::size_t central;  // its directory record
  std::size_t local;    // its local header
  std::size_t data;     // its stored bytes
};

OneEntryLayout LayoutOf(const std::string& zip) {
  // Takes the last match of the signature, reads the directory record's offset stored after it,
  // then from that record the local header's offset; the data begins after the header's fixed 30
  // bytes and its name and extra fields.
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  const std::size_t central = U32At(zip, end + 16);
  const std::size_t local = U32At(zip, central + 42);
  const std::size_t nameLength = static_cast<unsigned char>(zip.at(local + 26)) | zip.at(local + 27) << 8;
  const std::size_t extraLength = static_cast<unsigned char>(zip.at(local + 28)) | zip.at(local + 29) << 8;
  return {central, local, local + 30 + nameLength + extraLength};
}

// Writes value at both the directory record's and the local header's field.
void PatchBoth(std::string& zip, const OneEntryLayout& layout, std::size_t centralField, std::size_t localField,
               std::uint32_t value) {
  // Both copies change together, so the two headers still agree with each other and only the data
  // contradicts them.
  for (const std::size_t at : {layout.central + centralField, layout.local + localField}) {
    for (int i = 0; i < 4; ++i) zip.at(at + i) = static_cast<char>(value >> (8 * i));
  }
}

TEST_F(StorageTest, AReadInTwoStepsGivesWhatTheWholeReadGives) {
  std::string text;
  // Builds at least 3 MiB of varied text, so the entry is large and deflated.
  for (int i = 0; text.size() < (3u << 20); ++i) text += "<item>" + std::to_string(i * 7919 % 100003) + "</item>\n";
  Storage writer(Path("sound.zip"));
  writer.WriteFile(Bytes(text), L"data.bin");
  std::string sound;
  {
    std::ifstream in(Path("sound.zip"), std::ios::binary);
    sound.assign(std::istreambuf_iterator<char>(in), {});
  }
  const OneEntryLayout layout = LayoutOf(sound);
  const std::uint32_t size = U32At(sound, layout.central + 24);
  const std::uint32_t compressed = U32At(sound, layout.central + 20);
  ASSERT_EQ(size, text.size());
  // It deflated to under a quarter of its size, so the damaged bytes lie well inside the
  // compressed stream.
  ASSERT_LT(compressed, size / 4);
  struct Case {
    const char* what;
    bool sound;
    std::function<void(std::string&)> damage;
  };
  // Each damage must make the reads fail with kExtractFailed: flipped data, a CRC with its low bit
  // changed, a size one byte off either way, or a compressed size 16 bytes short.
  const Case cases[] = {
      {"a sound entry", true, [](std::string&) {}},
      {"flipped compressed bytes", false,
       [&](std::string& zip) { zip.replace(layout.data + compressed / 2, 4, "\xFF\x00\xFF\x00", 4); }},
      {"a wrong CRC", false,
       [&](std::string& zip) { PatchBoth(zip, layout, 16, 14, U32At(zip, layout.central + 16) ^ 1); }},
      {"a size one byte short", false, [&](std::string& zip) { PatchBoth(zip, layout, 24, 22, size - 1); }},
      {"a size one byte long", false, [&](std::string& zip) { PatchBoth(zip, layout, 24, 22, size + 1); }},
      {"compressed bytes cut short", false,
       [&](std::string& zip) { PatchBoth(zip, layout, 20, 18, compressed - 16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an undamaged copy.
    std::string zip = sound;
    c.damage(zip);
    const fs::path path = Path("damaged.zip");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << zip;
    Storage storage(path);
    const ReadOutcome whole = Outcome([&](std::vector<char>& out, ReadBudget& budget) {
      storage.ReadFile(L"data.bin", out, budget);
    });
    const ReadOutcome split = Outcome([&](std::vector<char>& out, ReadBudget& budget) {
      storage.StartReadFile(L"data.bin", out, budget)();
    });
    if (c.sound) {
      EXPECT_EQ(std::string(split.bytes.begin(), split.bytes.end()), text);
    } else {
      EXPECT_EQ(whole.code, StorageException::kExtractFailed);
    }
    // The split read must match the whole one in bytes, code and charge.
    EXPECT_EQ(split, whole);
  }

  // Entries of another writer: stored, empty, deflated; the second step needs no
  // archive any more.
  const fs::path foreign = Path("foreign.zip");
  RunCommand(kPython + " " + kForeignArchiveScript + " sample " + foreign.string());
  for (const std::wstring entry : {L"stored.txt", L"empty.bin", L"Solution.xml",
                                   L"notes/{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}", L"absent"}) {
    SCOPED_TRACE(CPCommon::WideToUtf8(entry));
    // A fresh Storage per entry, because the split read destroys it.
    auto storage = std::make_unique<Storage>(foreign);
    const ReadOutcome whole = Outcome([&](std::vector<char>& out, ReadBudget& budget) {
      storage->ReadFile(entry, out, budget);
    });
    const ReadOutcome split = Outcome([&](std::vector<char>& out, ReadBudget& budget) {
      std::function<void()> finish;
      {
        // The keep-open handle and the Storage are both gone before finish runs, so the second
        // step works only from what the first step took.
        const auto keepOpen = storage->KeepOpenForReading();
        finish = storage->StartReadFile(entry, out, budget);
      }
      storage.reset();
      finish();
    });
    EXPECT_EQ(split, whole);
    // Only the absent name fails, with kEntryNotFound; the others read whole.
    EXPECT_EQ(whole.code, entry == L"absent" ? StorageException::kEntryNotFound : 0);
  }
}

TEST_F(StorageTest, KeptOpenArchiveServesReadsAndFollowsOwnWrites) {
  Storage storage(Path("doc.zip"));
  storage.WriteFile(Bytes("first"), L"a.txt");
  std::shared_ptr<void> keepOpen = storage.KeepOpenForReading();
  // While a handle is held, asking again returns the same handle.
  EXPECT_EQ(storage.KeepOpenForReading(), keepOpen);

  // Another writer replaces the file: the kept archive still shows the file as it was.
  Storage other(Path("doc.zip"));
  other.WriteFile(Bytes("other"), L"b.txt");
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"a.txt"}));
  EXPECT_FALSE(storage.Exists(L"b.txt"));

  // Its own writes are seen at once (and so is what the other writer left).
  storage.WriteFile(Bytes("second"), L"A.TXT");
  EXPECT_EQ(ReadText(storage, L"a.txt"), "second");
  EXPECT_TRUE(storage.Exists(L"b.txt"));
  storage.DeleteFile(L"b.txt");
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"A.TXT"}));

  // Let go, every read opens the file again.
  other.WriteFile(Bytes("third"), L"c.txt");
  EXPECT_FALSE(storage.Exists(L"c.txt"));
  // The weak pointer expires, so the Storage held no reference of its own, and releasing the
  // caller's handle closes the archive.
  std::weak_ptr<void> released = keepOpen;
  keepOpen.reset();
  EXPECT_TRUE(released.expired());
  EXPECT_TRUE(storage.Exists(L"c.txt"));
}

TEST_F(StorageTest, KeepingOpenAFileThatIsNotAnArchiveChangesNoAnswer) {
  std::ofstream(Path("text.zip")) << "not an archive";
  for (const char* name : {"missing.zip", "text.zip"}) {
    SCOPED_TRACE(name);
    Storage storage(Path(name));
    // Keeping open a missing file or a non-archive succeeds and changes no later answer.
    const auto keepOpen = storage.KeepOpenForReading();
    ExpectCode(StorageException::kArchiveError, [&] { ReadText(storage, L"Solution.xml"); });
    ExpectCode(StorageException::kArchiveError, [&] { storage.IsEmpty(); });
  }
  EXPECT_FALSE(fs::exists(Path("missing.zip")));
}

// Runs checks as an unprivileged user in a child process, since CI runs as root and
// root may write anything. Returns the child's exit status.
int RunAsOtherUser(const std::function<int()>& checks) {
  const pid_t child = fork();
  if (child == 0) {
    // As root the child drops its group before its user, since once the user id is dropped the
    // group can no longer be changed; failing either exits with 100.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    // The value the checks return becomes the exit status.
    _exit(checks());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that did not exit normally, such as one killed by a signal, is reported as 101.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(StorageTest, WriteProtectedContainerAnswersReadsAndRefusesChanges) {
  const fs::path path = Path("protected.zip");
  {
    Storage storage(path);
    storage.WriteFile(Bytes("content"), L"Solution.xml");
  }
  // Read-only for everyone.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The folder stays writable: only the file's own protection may stop the change,
  // although a rename over it would be allowed.
  fs::permissions(folder_, fs::perms::all);
  std::ofstream(Path("source.txt")) << "x";
  fs::permissions(Path("source.txt"), fs::perms::all);

  // The checks run in the child; each wrong answer adds to the count that becomes its exit status,
  // so 0 means all passed.
  const int status = RunAsOtherUser([&] {
    Storage storage(path);
    int failures = 0;
    auto expectArchiveError = [&](const std::function<void()>& fn) {
      try {
        fn();
        ++failures;
      } catch (const StorageException& error) {
        if (error.code() != StorageException::kArchiveError) ++failures;
      }
    };
    try {
      if (ReadText(storage, L"Solution.xml") != "content") ++failures;
      if (storage.IsEmpty()) ++failures;
      if (Names(storage).size() != 1) ++failures;
      if (!storage.Exists(L"solution.xml")) ++failures;
    } catch (...) {
      // An exception from any read counts as ten failures.
      failures += 10;
    }
    expectArchiveError([&] { storage.DeleteFile(L"Solution.xml"); });
    expectArchiveError([&] { storage.DeleteFiles({L"Solution.xml"}); });
    expectArchiveError([&] { storage.AddFile(Path("source.txt"), L"new.txt"); });
    expectArchiveError([&] { storage.WriteFile(Bytes("x"), L"new.txt"); });
    return failures;
  });
  EXPECT_EQ(status, 0);
  Storage storage(path);
  // After the child, the container still holds only its original entry.
  EXPECT_EQ(Names(storage), (std::list<std::wstring>{L"Solution.xml"}));
}

}  // namespace
}  // namespace CorvantiPellora::StorageLib
