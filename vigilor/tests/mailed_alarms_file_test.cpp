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

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
