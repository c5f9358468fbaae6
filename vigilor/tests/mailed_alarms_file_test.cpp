#include "vigilor/mailed_alarms_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::Fixture;
using Testing::ReadTextFile;
using Testing::TempFolder;
using Testing::WriteTextFile;

class MailedAlarmsFileTest : public testing::Test {
 protected:
  MailedAlarmsFile::Entries Read() {
    return MailedAlarmsFile::Read(file, [this](const std::string& line) { said.push_back(line); });
  }

  TempFolder folder;
  std::filesystem::path file = MailedAlarmsFile::Beside(folder / "alarms_settings.xml");
  std::vector<std::string> said;
};

TEST_F(MailedAlarmsFileTest, LiesBesideTheSettings) {
  EXPECT_EQ(MailedAlarmsFile::Beside("/home/ann/.config/x/alarms_settings.xml"),
            std::filesystem::path("/home/ann/.config/x/mailed_alarms.xml"));
}

// A file written by hand from the archive's format, with escaped characters in a
// document key, and from an older archive library.
TEST_F(MailedAlarmsFileTest, ReadsAReferenceFile) {
  WriteTextFile(file, Fixture("mailed_alarms/two_entries.xml"));
  const std::wstring key = L"/home/ann/R&D <Plan> \u00E9.cpd";
  const std::wstring task = L"{00000001-0002-0000-0000-000000000000}";
  const std::wstring project = L"{00000001-0001-0000-0000-000000000000}";
  const MailedAlarmsFile::Entries expected = {
      {AlarmId_t{key, task, L"{00000001-0003-0000-0000-000000000000}", project}, 1781000000},
      {AlarmId_t{key, task, L"{00000002-0003-0000-0000-000000000000}", project}, -60},
  };
  EXPECT_EQ(Read(), expected);
  EXPECT_TRUE(said.empty());
}

TEST_F(MailedAlarmsFileTest, WhatIsWrittenReadsBackWholeAndOnlyItsOwnerCanReadIt) {
  const MailedAlarmsFile::Entries entries = {
      {AlarmId_t{L"/tmp/tab\there\nnewline <&>\"'.cpd", L"t", L"a", L"p"}, 0},
      {AlarmId_t{L"/tmp/\u65E5\u672C \U0001F514.cpd", L"t", L"a", L"p"}, INT64_MAX},
      {AlarmId_t{L"/tmp/\u65E5\u672C \U0001F514.cpd", L"t", L"a", L"p"}, INT64_MIN},
      {AlarmId_t{L"", L"", L"", L""}, 1},
  };
  ASSERT_FALSE(MailedAlarmsFile::Write(file, entries));
  EXPECT_EQ(Read(), entries);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_FALSE(MailedAlarmsFile::Write(file, {}));
  EXPECT_TRUE(Read().empty());
  EXPECT_TRUE(said.empty());
}

TEST_F(MailedAlarmsFileTest, AMissingFileIsAnEmptyListAndNoFault) {
  EXPECT_TRUE(Read().empty());
  EXPECT_TRUE(said.empty());
  EXPECT_FALSE(std::filesystem::exists(MailedAlarmsFile::BadFilePath(file)));
}

// Anything short of a whole, sound file counts for none: a second mail is better than
// none. The file is kept aside as it was, and said once.
TEST_F(MailedAlarmsFileTest, ADamagedFileIsKeptAsBadSaidOnceAndReadAsEmpty) {
  const std::string whole = Fixture("mailed_alarms/two_entries.xml");
  std::string moreCounted = whole;
  moreCounted.replace(moreCounted.find("<count>2</count>"), 16, "<count>3</count>");
  std::string otherRoot = whole;
  otherRoot.replace(otherRoot.find("<mailed_alarms "), 14, "<ignored_alarms");
  otherRoot.replace(otherRoot.find("</mailed_alarms>"), 16, "</ignored_alarms>");
  std::string badTime = whole;
  badTime.replace(badTime.find("-60"), 3, "x60");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"cut in the middle", whole.substr(0, whole.size() / 2)},
      {"cut before its closing tag", whole.substr(0, whole.find("</boost_serialization>"))},
      {"empty", ""},
      {"not an archive", "mailed: everything\n"},
      {"a count above its items", moreCounted},
      {"another root item", otherRoot},
      {"a time that is no number", badTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    said.clear();
    std::filesystem::remove(MailedAlarmsFile::BadFilePath(file));
    WriteTextFile(file, c.text);
    EXPECT_TRUE(Read().empty());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("vigilor: the list of mailed alarms " + file.string() + " is damaged (", 0), 0u)
        << said[0];
    EXPECT_NE(said[0].find("; it is kept as " + MailedAlarmsFile::BadFilePath(file).string() +
                           ", and the due e-mail alarms it listed may be mailed again"),
              std::string::npos)
        << said[0];
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(ReadTextFile(MailedAlarmsFile::BadFilePath(file)), c.text);
    // Once: the next read finds no file.
    EXPECT_TRUE(Read().empty());
    EXPECT_EQ(said.size(), 1u);
  }
}

TEST_F(MailedAlarmsFileTest, AFolderInItsPlaceIsMovedAsideToo) {
  std::filesystem::create_directories(file / "inside");
  EXPECT_TRUE(Read().empty());
  EXPECT_EQ(said.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(MailedAlarmsFile::BadFilePath(file) / "inside"));
  EXPECT_FALSE(MailedAlarmsFile::Write(file, {{AlarmId_t{L"/a", L"t", L"a", L"p"}, 5}}));
  EXPECT_EQ(Read().size(), 1u);
}

MailedAlarmsFile::Entries Numbered(std::int64_t first, std::int64_t last, const std::wstring& key = L"/plan.cpd") {
  MailedAlarmsFile::Entries entries;
  for (std::int64_t time = first; time <= last; ++time) {
    entries.emplace(AlarmId_t{key, L"{task}", L"{alarm " + std::to_wstring(time) + L"}", L"{project}"}, time);
  }
  return entries;
}

// Each mail adds a part of its own; the whole list is the parts together, and a
// last part cut short by a kill counts for nothing while the parts before it count.
TEST_F(MailedAlarmsFileTest, AppendedPartsReadBackWithTheWholeAndALastPartCutShortIsLeftOutAlone) {
  ASSERT_FALSE(MailedAlarmsFile::Write(file, Numbered(1, 3)));
  std::uintmax_t bytes = std::filesystem::file_size(file);
  const std::uintmax_t whole = bytes;
  ASSERT_FALSE(MailedAlarmsFile::Append(file, Numbered(4, 4), bytes));
  ASSERT_FALSE(MailedAlarmsFile::Append(file, Numbered(5, 6), bytes));
  EXPECT_EQ(bytes, std::filesystem::file_size(file));
  MailedAlarmsFile::Contents contents = MailedAlarmsFile::ReadWhole(file, {});
  EXPECT_EQ(contents.entries, Numbered(1, 6));
  EXPECT_EQ(contents.parts, 3u);
  EXPECT_EQ(contents.bytes, bytes);
  // The first part alone is the whole form that older readers take.
  EXPECT_EQ(ReadTextFile(file).find("<?xml "), 0u);
  EXPECT_EQ(ReadTextFile(file).find("<?xml ", 1), whole);

  const std::string text = ReadTextFile(file);
  // Down to its last closing tag; the line end after it is no part of the archive.
  for (const std::uintmax_t cut : {bytes - 2, bytes - 40, bytes - 200}) {
    SCOPED_TRACE(cut);
    said.clear();
    WriteTextFile(file, text.substr(0, cut));
    EXPECT_EQ(Read(), Numbered(1, 4));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "vigilor: the list of mailed alarms " + file.string() +
                           " ends in entries cut short (the program ended while it wrote them); the alarms they named "
                           "may be mailed again");
    EXPECT_FALSE(std::filesystem::exists(MailedAlarmsFile::BadFilePath(file)));
  }
  // A part cut short before the last is damage: nothing counts.
  said.clear();
  std::string middle = text;
  middle.erase(whole + 100, 50);
  WriteTextFile(file, middle);
  EXPECT_TRUE(Read().empty());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(" is damaged ("), std::string::npos) << said[0];
}

// Append never makes a file: a missing one, a link or a folder in its place are
// refused, and the caller writes the list whole.
TEST_F(MailedAlarmsFileTest, AppendAddsOnlyToARegularFileThatExists) {
  std::uintmax_t bytes = 0;
  EXPECT_EQ(MailedAlarmsFile::Append(file, Numbered(1, 1), bytes), std::errc::no_such_file_or_directory);
  const std::filesystem::path target = folder / "elsewhere.xml";
  ASSERT_FALSE(MailedAlarmsFile::Write(target, Numbered(1, 1)));
  std::filesystem::create_symlink(target, file);
  EXPECT_EQ(MailedAlarmsFile::Append(file, Numbered(2, 2), bytes), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(MailedAlarmsFile::Read(target, {}), Numbered(1, 1));
  EXPECT_EQ(bytes, 0u);
}

// The writer never leaves what the reader refuses: a full write keeps the newest
// entries that fit, an append that would pass the bound is refused, and a file over
// the bound (from elsewhere) is said as too large.
TEST_F(MailedAlarmsFileTest, WhatIsWrittenStaysWithinTheBoundThatTheReaderTakes) {
  const MailedAlarmsFile::Entries entries = Numbered(1, 40);
  const MailedAlarmsFile::Written small = MailedAlarmsFile::WriteNewest(file, entries, 4096);
  ASSERT_FALSE(small.error);
  EXPECT_LE(std::filesystem::file_size(file), 4096u);
  EXPECT_EQ(small.bytes, std::filesystem::file_size(file));
  const MailedAlarmsFile::Entries kept = Read();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.size() + small.leftOut, entries.size());
  EXPECT_EQ(kept, Numbered(41 - static_cast<std::int64_t>(kept.size()), 40));
  EXPECT_EQ(small.newestLeftOut, 40 - static_cast<std::int64_t>(kept.size()));

  const MailedAlarmsFile::Written all = MailedAlarmsFile::WriteNewest(file, entries);
  EXPECT_EQ(all.leftOut, 0u);
  EXPECT_EQ(Read(), entries);

  // Grown by hand to just below the bound: one part more would pass it.
  std::string text = ReadTextFile(file);
  text.resize(MailedAlarmsFile::kLargestFile - 10, '\n');
  WriteTextFile(file, text);
  std::uintmax_t bytes = text.size();
  EXPECT_EQ(MailedAlarmsFile::Append(file, Numbered(50, 50), bytes), std::errc::file_too_large);
  EXPECT_EQ(std::filesystem::file_size(file), text.size());

  text.resize(MailedAlarmsFile::kLargestFile + 1, '\n');
  WriteTextFile(file, text);
  EXPECT_TRUE(Read().empty());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "vigilor: the list of mailed alarms " + file.string() +
                         " is too large (more than 16 MiB, the most the program writes); it is kept as " +
                         MailedAlarmsFile::BadFilePath(file).string() +
                         ", and the due e-mail alarms it listed may be mailed again");
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
