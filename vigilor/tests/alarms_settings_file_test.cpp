/*
 * Tests reading and writing the alarm settings archive. It is an XML file in Boost serialization
 * form that holds, in order, a list of watched document paths, a settings record and a set of
 * ignored alarm identities. Most tests write text through the fixture and call Read into the
 * fixture's files, settings and ignored members. They then check both the ReadResult flags that
 * say which of the three parts were taken and what those members now hold. Write tests cover the
 * text form on disk, replacement through a temporary file, keeping an unreadable file as its .bad
 * copy, and the error codes reported. SettingsPathTest checks where the settings path is looked up
 * under a home folder redirected for each test, including links that lead to no folder.
 */
#include "vigilor/alarms_settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sstream>
#include <system_error>

#include "common/base_exception.h"
#include "common/tests/blocked_replacement.h"
#include "common/tests/grouping_locale.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::Fixture;
using Testing::ReadTextFile;
using Testing::TempFolder;
using Testing::WriteTextFile;

// The two identities differ only in their third field, so a set holds both as separate entries,
// and the v5 fixture is expected to contain both.
const AlarmId_t kFirstIgnored{L"/home/ann/plans/budget.cpd", L"{6F1C2A0B-9D3E-4B71-8C55-0A1B2C3D4E5F}",
                              L"{11111111-2222-3333-4444-555555555555}", L"{A0B1C2D3-E4F5-4617-8899-AABBCCDDEEFF}"};
const AlarmId_t kSecondIgnored{L"/home/ann/plans/budget.cpd", L"{6F1C2A0B-9D3E-4B71-8C55-0A1B2C3D4E5F}",
                               L"{22222222-2222-3333-4444-555555555555}", L"{A0B1C2D3-E4F5-4617-8899-AABBCCDDEEFF}"};

// The settings the v5 fixture holds. Each value differs from its default-constructed one (see the
// untouched checks in the cut test), so a partial read shows which fields were taken.
SettingsCtx FixtureSettings() {
  SettingsCtx settings;
  settings.days_before = 1;
  settings.days_after = 3;
  settings.show_alarm_seconds = 25;
  // Written as <first>6</first> and <second>65</second> inside the hot_key element.
  settings.hot_key = {6, 65};
  settings.transparency = 40;
  settings.show_ignored_alarms = false;
  settings.delete_old_alarms = true;
  settings.play_alarm_sound = false;
  return settings;
}

// Replaces every occurrence; the next search starts after the inserted text, so text produced by
// to is not searched again. For example, Replace("aa", "a", "ba") finds 0 and gives "baa", then
// searches from 2, finds 2 and gives "baba".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class AlarmsSettingsFileTest : public testing::Test {
 protected:
  // Overwrites the file on each call, while files, settings and ignored keep whatever earlier
  // reads left unless the test resets them first.
  AlarmsSettingsFile::ReadResult ReadText(const std::string& text) {
    WriteTextFile(file, text);
    return AlarmsSettingsFile::Read(file, files, settings, ignored);
  }

  // Declared before file because file's initializer uses it. Tests count this folder's entries to
  // prove that no temporary file was left behind.
  TempFolder folder;
  const std::filesystem::path file = folder / "alarms_settings.xml";
  PathList files;
  SettingsCtx settings;
  AlarmIdSet ignored;
};

TEST_F(AlarmsSettingsFileTest, ReadsAFileOfArchiveVersionFive) {
  const AlarmsSettingsFile::ReadResult read = ReadText(Fixture("alarms_settings_v5.xml"));
  EXPECT_TRUE(read.exists);
  EXPECT_TRUE(read.Complete());
  // The first path carries non-ASCII bytes, which must come back unchanged.
  EXPECT_EQ(files, (PathList{"/home/ann/Plans/Q3 \xC3\x9C" "berblick.cpd", "/home/ann/plans/budget.cpd"}));
  EXPECT_EQ(settings, FixtureSettings());
  EXPECT_EQ(ignored, (AlarmIdSet{kFirstIgnored, kSecondIgnored}));
}

TEST_F(AlarmsSettingsFileTest, TopLevelItemsAreTakenByPosition) {
  std::string text = Fixture("alarms_settings_v5.xml");
  // The files element is renamed to settings, yet the read is still complete. This shows the three
  // top-level items are matched by their order, not by their element names.
  text = Replace(Replace(text, "<files ", "<settings "), "</files>", "</settings>");
  EXPECT_TRUE(ReadText(text).Complete());
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(settings, FixtureSettings());
}

TEST_F(AlarmsSettingsFileTest, AFileWithoutIgnoredAlarmsStillGivesDocumentsAndSettings) {
  std::string text = Fixture("alarms_settings_v5.xml");
  // Cuts the text just before the ignored list and closes the root, which leaves a well-formed
  // archive that lacks its third item.
  text = text.substr(0, text.find("<ignored_alarms")) + "</boost_serialization>\n";
  // Pre-filled, to show that a missing list leaves the set as it was instead of clearing it.
  ignored = {kFirstIgnored};
  const AlarmsSettingsFile::ReadResult read = ReadText(text);
  EXPECT_TRUE(read.files);
  EXPECT_TRUE(read.settings);
  EXPECT_FALSE(read.ignored);
  EXPECT_EQ(settings, FixtureSettings());
  EXPECT_EQ(ignored, AlarmIdSet{kFirstIgnored});  // untouched
}

TEST_F(AlarmsSettingsFileTest, DamageStopsTheReadWhereItHappens) {
  const std::string good = Fixture("alarms_settings_v5.xml");
  struct Case {
    const char* what;
    std::string text;
    bool files;
    bool settings;
    bool ignored;
  };
  // Damage in or before the files part loses all three parts. Damage in settings keeps the files.
  // A cut before or inside the ignored list keeps the first two. A missing root close still gives
  // all three, because each item is whole before it. The long name repeats 4 << 20, that is
  // 4,194,304, characters in both tags.
  const Case cases[] = {
      {"empty file", "", false, false, false},
      {"not an archive", "<html>hello</html>\n", false, false, false},
      {"foreign signature", Replace(good, "serialization::archive", "something::else"), false, false, false},
      {"misnamed path element", Replace(good, "<path>/home/ann/plans/budget.cpd</path>",
                                        "<pfad>/home/ann/plans/budget.cpd</pfad>"), false, false,
       false},
      {"element name millions of characters long",
       Replace(good, "<path>/home/ann/plans/budget.cpd</path>",
               "<path" + std::string(4 << 20, 'x') + ">/home/ann/plans/budget.cpd</path" +
                   std::string(4 << 20, 'x') + ">"),
       false, false, false},
      {"settings of a newer class version",
       Replace(good, "<settings class_id=\"2\" tracking_level=\"0\" version=\"0\">",
               "<settings class_id=\"2\" tracking_level=\"0\" version=\"1\">"),
       true, false, false},
      {"number that does not parse", Replace(good, "<transparency>40", "<transparency>forty"), true, false, false},
      {"truncated after the settings", good.substr(0, good.find("<ignored_alarms")), true, true, false},
      {"truncated inside an identity", good.substr(0, good.find("<alarm_id>")), true, true, false},
      {"no closing root tag", good.substr(0, good.find("</boost_serialization>")), true, true, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Only settings is reset between cases; files and ignored are not checked here, only the
    // flags.
    settings = SettingsCtx();
    const AlarmsSettingsFile::ReadResult read = ReadText(test.text);
    EXPECT_TRUE(read.exists);
    EXPECT_EQ(read.files, test.files);
    EXPECT_EQ(read.settings, test.settings);
    EXPECT_EQ(read.ignored, test.ignored);
  }
}

// Cuts a written file at the start of each closing tag and three characters into it (for example
// "</f"). A part counts as read only when the cut comes at a closing tag after its own, so cutting
// at </files> itself loses the files.
TEST_F(AlarmsSettingsFileTest, ACutAtAnyClosingTagNeverEndsTheProcess) {
  const PathList written{"/home/ann/a.cpd", "/home/ann/b.cpd"};
  ASSERT_TRUE(AlarmsSettingsFile::Write(file, written, FixtureSettings(), {kFirstIgnored, kSecondIgnored}, false));
  const std::string whole = ReadTextFile(file);
  const std::size_t filesEnd = whole.find("</files>");
  const std::size_t settingsEnd = whole.find("</settings>");
  const std::size_t ignoredEnd = whole.find("</ignored_alarms>");
  ASSERT_NE(ignoredEnd, std::string::npos);
  int cuts = 0;
  for (std::size_t tag = whole.find("</"); tag != std::string::npos; tag = whole.find("</", tag + 1)) {
    // Before the closing tag, and inside its name.
    for (const std::size_t cut : {tag, tag + 3}) {
      SCOPED_TRACE(whole.substr(0, cut));
      // Sentinel values, so a failed read that still wrote part of a list would show.
      files = {"/untouched.cpd"};
      settings = SettingsCtx();
      ignored = {};
      const AlarmsSettingsFile::ReadResult read = ReadText(whole.substr(0, cut));
      EXPECT_EQ(read.files, tag > filesEnd);
      EXPECT_EQ(read.settings, tag > settingsEnd);
      EXPECT_EQ(read.ignored, tag > ignoredEnd);
      // The list is either replaced whole or left as the sentinel, never partly filled.
      EXPECT_EQ(files, read.files ? written : PathList{"/untouched.cpd"});
      if (read.settings) {
        EXPECT_EQ(settings, FixtureSettings());
      }
      // The set was emptied before the read, so an empty result also shows that no identity was
      // added before the failure.
      EXPECT_EQ(ignored, read.ignored ? (AlarmIdSet{kFirstIgnored, kSecondIgnored}) : AlarmIdSet());
      ++cuts;
    }
  }
  // Two cuts per closing tag, so this asks for more than 20 closing tags and shows the loop really
  // ran over the file.
  EXPECT_GT(cuts, 40);
}

// Cuts at every byte from the start of <settings up to, but not including, the last '>' of
// </settings>. The files always arrive, and the settings flag never does.
TEST_F(AlarmsSettingsFileTest, ACutAtEveryPointOfTheSettingsKeepsTheWatchListAndWholeFieldsOnly) {
  const PathList written{"/home/ann/a.cpd", "/home/ann/b.cpd"};
  ASSERT_TRUE(AlarmsSettingsFile::Write(file, written, FixtureSettings(), {kFirstIgnored}, false));
  const std::string whole = ReadTextFile(file);
  const std::size_t settingsStart = whole.find("<settings");
  // Points just past the '>' of </settings>, so the loop's last cut drops only that character.
  const std::size_t settingsEnd = whole.find("</settings>") + std::string("</settings>").size();
  ASSERT_LT(settingsStart, settingsEnd);
  // Each field counts as read once its end tag is in the file; until then it keeps
  // the default it had.
  const struct {
    // For each field: its end tag, a check for the fixture value, and a check for the default it
    // keeps when the cut comes before that tag ends.
    const char* endTag;
    std::function<bool(const SettingsCtx&)> read;
    std::function<bool(const SettingsCtx&)> untouched;
  } fields[] = {
      {"</days_before>", [](const SettingsCtx& s) { return s.days_before == 1; },
       [](const SettingsCtx& s) { return s.days_before == 0; }},
      {"</days_after>", [](const SettingsCtx& s) { return s.days_after == 3; },
       [](const SettingsCtx& s) { return s.days_after == 0; }},
      {"</show_alarm_seconds>", [](const SettingsCtx& s) { return s.show_alarm_seconds == 25; },
       [](const SettingsCtx& s) { return s.show_alarm_seconds == 10; }},
      {"</hot_key>", [](const SettingsCtx& s) { return s.hot_key == std::make_pair(6u, 65u); },
       [](const SettingsCtx& s) { return s.hot_key == SettingsCtx().hot_key; }},
      {"</transparency>", [](const SettingsCtx& s) { return s.transparency == 40; },
       [](const SettingsCtx& s) { return s.transparency == 0; }},
      {"</show_ignored_alarms>", [](const SettingsCtx& s) { return !s.show_ignored_alarms; },
       [](const SettingsCtx& s) { return s.show_ignored_alarms; }},
      {"</delete_old_alarms>", [](const SettingsCtx& s) { return s.delete_old_alarms; },
       [](const SettingsCtx& s) { return !s.delete_old_alarms; }},
      {"</play_alarm_sound>", [](const SettingsCtx& s) { return !s.play_alarm_sound; },
       [](const SettingsCtx& s) { return s.play_alarm_sound; }},
  };
  for (std::size_t cut = settingsStart; cut < settingsEnd; ++cut) {
    SCOPED_TRACE(whole.substr(settingsStart, cut - settingsStart));
    files.clear();
    // Reset on each cut, because Read writes the fields in place.
    settings = SettingsCtx();
    const AlarmsSettingsFile::ReadResult read = ReadText(whole.substr(0, cut));
    EXPECT_TRUE(read.files);
    EXPECT_FALSE(read.settings);
    EXPECT_EQ(files, written);
    for (const auto& field : fields) {
      SCOPED_TRACE(field.endTag);
      // Searched from settingsStart so that only the tag inside settings counts. Because end is
      // just past the tag and cut is a length, end == cut means the whole tag is present.
      const std::size_t end = whole.find(field.endTag, settingsStart) + std::string(field.endTag).size();
      if (end <= cut) {
        EXPECT_TRUE(field.read(settings));
      } else {
        EXPECT_TRUE(field.untouched(settings));
      }
    }
  }
}

TEST_F(AlarmsSettingsFileTest, ACountAboveItsItemsStopsTheReadAtItsList) {
  const std::string good = Fixture("alarms_settings_v5.xml");
  const std::size_t filesCount = good.find("<count>2</count>");
  // The second <count>2</count>, found after the ignored list starts; the first belongs to the
  // files.
  const std::size_t ignoredCount = good.find("<count>2</count>", good.find("<ignored_alarms"));
  ASSERT_LT(filesCount, good.find("</files>"));
  ASSERT_NE(ignoredCount, std::string::npos);
  // None of these counts matches the two items present. They run from negatives through values too
  // big for 32 or 64 bits down to simply one too many.
  const char* const counts[] = {"-1", "-2", "4294967296", "18446744073709551614", "4294967295", "3"};
  for (const char* count : counts) {
    for (const std::size_t at : {filesCount, ignoredCount}) {
      const bool inFiles = at == filesCount;
      SCOPED_TRACE(std::string(count) + (inFiles ? " in files" : " in ignored_alarms"));
      std::string text = good;
      // Replaces exactly the original count element, whose length is fixed, at the position found
      // above.
      text.replace(at, std::string("<count>2</count>").size(), "<count>" + std::string(count) + "</count>");
      files = {"/untouched.cpd"};
      settings = SettingsCtx();
      ignored = {kFirstIgnored};
      const AlarmsSettingsFile::ReadResult read = ReadText(text);
      EXPECT_TRUE(read.exists);
      EXPECT_FALSE(read.Complete());  // so the next save keeps it as the .bad file
      EXPECT_EQ(read.files, !inFiles);
      EXPECT_EQ(read.settings, !inFiles);
      EXPECT_FALSE(read.ignored);
      // One entry is the untouched sentinel, which means the read stopped in the files; two means
      // the files were read before the ignored list failed.
      EXPECT_EQ(files.size(), inFiles ? 1u : 2u);
      EXPECT_EQ(settings, inFiles ? SettingsCtx() : FixtureSettings());
      EXPECT_EQ(ignored, AlarmIdSet{kFirstIgnored});
    }
  }
}

// A file of exactly kLargestSettingsFile bytes is read completely. One byte more and none of it is
// read, although exists is still true. The padding assumes the fixture is smaller than the limit.
TEST_F(AlarmsSettingsFileTest, AFileAboveTheSizeLimitIsNotRead) {
  const std::string good = Fixture("alarms_settings_v5.xml");
  const std::size_t limit = AlarmsSettingsFile::kLargestSettingsFile;
  // Blanks after the closing tag: the archive itself is whole either way.
  EXPECT_TRUE(ReadText(good + std::string(limit - good.size(), '\n')).Complete());
  const AlarmsSettingsFile::ReadResult read = ReadText(good + std::string(limit - good.size() + 1, '\n'));
  EXPECT_TRUE(read.exists);
  EXPECT_FALSE(read.files);
  EXPECT_FALSE(read.settings);
  EXPECT_FALSE(read.ignored);
}

// A global locale that groups digits must not change what Write puts in the file or what Read
// accepts. After the scoped locale ends, the same file is read again under the classic locale.
TEST_F(AlarmsSettingsFileTest, NumbersKeepTheClassicFormUnderADigitGroupingGlobalLocale) {
  SettingsCtx stored = FixtureSettings();
  // Large enough that a grouping locale would insert separators.
  stored.show_alarm_seconds = 1234567;
  const PathList written{"/home/ann/a.cpd"};
  {
    const CPCommon::Testing::ScopedGroupingLocale grouping;
    std::ostringstream probe;
    probe << 1234567;
    ASSERT_EQ(probe.str(), "1,234,567") << "the test's locale groups digits";

    ASSERT_TRUE(AlarmsSettingsFile::Write(file, written, stored, {kFirstIgnored}, false));
    ASSERT_TRUE(AlarmsSettingsFile::Read(file, files, settings, ignored).Complete());
    EXPECT_EQ(files, written);
    EXPECT_EQ(settings, stored);
    EXPECT_EQ(ignored, AlarmIdSet{kFirstIgnored});
  }
  const std::string text = ReadTextFile(file);
  EXPECT_NE(text.find("<show_alarm_seconds>1234567</show_alarm_seconds>"), std::string::npos) << text;
  // List lengths are numbers too, and they must also be written without grouping.
  EXPECT_NE(text.find("<count>1</count>"), std::string::npos);
  settings = SettingsCtx();
  ASSERT_TRUE(AlarmsSettingsFile::Read(file, files, settings, ignored).Complete());
  EXPECT_EQ(settings, stored);
}

TEST_F(AlarmsSettingsFileTest, ASaveKilledHalfWayLeavesTheOldFileAndTheNextSaveRemovesItsTemporary) {
  const SettingsCtx old = FixtureSettings();
  ASSERT_TRUE(AlarmsSettingsFile::Write(file, {"/old.cpd"}, old, {}, false));
  {
    // Leaves behind a half-written temporary next to the file, while the file itself stays whole.
    CPCommon::Testing::BlockedReplacement killed(file, "<?xml half of a new file");
    killed.Kill();
  }
  EXPECT_EQ(CPCommon::Testing::TemporariesOf(file).size(), 1u);
  ASSERT_TRUE(AlarmsSettingsFile::Read(file, files, settings, ignored).Complete()) << "the old file is whole";
  EXPECT_EQ(files, PathList{"/old.cpd"});
  EXPECT_EQ(settings, old);

  // The next successful save removes that leftover, so the folder ends up with only the settings
  // file.
  ASSERT_TRUE(AlarmsSettingsFile::Write(file, {"/new.cpd"}, SettingsCtx(), {}, false));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary is left";
  ASSERT_TRUE(AlarmsSettingsFile::Read(file, files, settings, ignored).Complete());
  EXPECT_EQ(files, PathList{"/new.cpd"});
}

TEST_F(AlarmsSettingsFileTest, SettingsReadBeforeAFailureKeepTheirValues) {
  // The result is ignored; this test looks only at which fields arrived before the failing one.
  ReadText(Replace(Fixture("alarms_settings_v5.xml"), "<transparency>40", "<transparency>forty"));
  EXPECT_EQ(settings.days_before, 1u);
  EXPECT_EQ(settings.days_after, 3u);
  EXPECT_EQ(settings.show_alarm_seconds, 25u);
  EXPECT_EQ(settings.hot_key, std::make_pair(6u, 65u));
  EXPECT_TRUE(settings.show_ignored_alarms);  // after the failure: still the default
}

// Nothing exists at file yet, so Read reports exists as false and leaves the settings at their
// defaults.
TEST_F(AlarmsSettingsFileTest, MissingFileIsNotAFailure) {
  const AlarmsSettingsFile::ReadResult read = AlarmsSettingsFile::Read(file, files, settings, ignored);
  EXPECT_FALSE(read.exists);
  EXPECT_EQ(settings, SettingsCtx());
}

TEST_F(AlarmsSettingsFileTest, WriteThenReadGivesTheSameContentInTheFileForm) {
  const PathList written{"/home/ann/Plans/Q3 \xC3\x9C" "berblick.cpd", "/srv/team/road map.cpd"};
  const SettingsCtx stored = FixtureSettings();
  ASSERT_TRUE(AlarmsSettingsFile::Write(file, written, stored, {kSecondIgnored, kFirstIgnored}, false));

  const std::string text = ReadTextFile(file);
  // rfind at position 0 returning 0 means the text starts with this header. The archive version
  // that follows is not checked.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
                       "<boost_serialization signature=\"serialization::archive\" version=\"",
                       0),
            0u);
  // UTF-8 on disk, the path as the key has it.
  EXPECT_NE(text.find("<path>/home/ann/Plans/Q3 \xC3\x9C" "berblick.cpd</path>"), std::string::npos);
  // Each piece is searched for from where the previous one was found, so they must appear in this
  // order. The ignored identities were passed second-first but are expected first-first, following
  // the set's order. Booleans are written as 0 or 1.
  const char* order[] = {"<files class_id=\"0\" tracking_level=\"0\" version=\"0\">", "<count>2</count>",
                         "<item_version>0</item_version>", "<item class_id=\"1\" tracking_level=\"0\" version=\"0\">",
                         "<settings class_id=\"2\" tracking_level=\"0\" version=\"0\">",
                         "<days_before>1</days_before>", "<days_after>3</days_after>",
                         "<show_alarm_seconds>25</show_alarm_seconds>", "<hot_key class_id=\"3\"",
                         "<first>6</first>", "<second>65</second>", "<transparency>40</transparency>",
                         "<show_ignored_alarms>0</show_ignored_alarms>", "<delete_old_alarms>1</delete_old_alarms>",
                         "<play_alarm_sound>0</play_alarm_sound>", "<ignored_alarms class_id=\"4\"",
                         "<item class_id=\"5\" tracking_level=\"0\" version=\"0\">", "<file_name>", "<task_id>",
                         "<alarm_id>{11111111", "<proj_id>", "<alarm_id>{22222222", "</ignored_alarms>",
                         "</boost_serialization>"};
  std::size_t at = 0;
  for (const char* piece : order) {
    SCOPED_TRACE(piece);
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }

  ASSERT_TRUE(AlarmsSettingsFile::Read(file, files, settings, ignored).Complete());
  EXPECT_EQ(files, written);
  EXPECT_EQ(settings, stored);
  EXPECT_EQ(ignored, (AlarmIdSet{kFirstIgnored, kSecondIgnored}));
}

// Default settings write each hot key half as 4294967295 and 10 as show_alarm_seconds.
TEST_F(AlarmsSettingsFileTest, NoHotKeyIsStoredAsTheLargestNumber) {
  ASSERT_TRUE(AlarmsSettingsFile::Write(file, {}, SettingsCtx(), {}, false));
  const std::string text = ReadTextFile(file);
  EXPECT_NE(text.find("<first>4294967295</first>"), std::string::npos);
  EXPECT_NE(text.find("<second>4294967295</second>"), std::string::npos);
  EXPECT_NE(text.find("<show_alarm_seconds>10</show_alarm_seconds>"), std::string::npos);
}

TEST_F(AlarmsSettingsFileTest, ReplacementIsAtomicAndLeavesNoTemporaryFile) {
  // Content that is not an archive is overwritten. Because the last argument is false, no .bad
  // copy is made and only the new file remains.
  WriteTextFile(file, "old content");
  ASSERT_TRUE(AlarmsSettingsFile::Write(file, {"/a.cpd"}, SettingsCtx(), {}, false));
  EXPECT_TRUE(AlarmsSettingsFile::Read(file, files, settings, ignored).Complete());
  EXPECT_FALSE(std::filesystem::exists(AlarmsSettingsFile::BadFilePath(file)));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(AlarmsSettingsFileTest, AFailedWriteKeepsTheOldFile) {
  // The target is a folder: the final rename fails after the archive was written.
  const std::filesystem::path blocked = folder / "blocked.xml";
  std::filesystem::create_directories(blocked / "inside");
  std::error_code failure;
  EXPECT_FALSE(AlarmsSettingsFile::Write(blocked, {"/a.cpd"}, SettingsCtx(), {}, false, &failure));
  EXPECT_EQ(failure, std::errc::is_a_directory) << failure.message();
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  // A folder that does not exist: nothing can be written.
  EXPECT_FALSE(AlarmsSettingsFile::Write(folder / "missing" / "alarms_settings.xml", {}, SettingsCtx(), {}, false,
                                         &failure));
  // When the parent folder is missing, the error is no_such_file_or_directory.
  EXPECT_EQ(failure, std::errc::no_such_file_or_directory) << failure.message();
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  // The single entry is the blocked.xml folder; neither write left a file of its own.
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST_F(AlarmsSettingsFileTest, AnUnreadableFileIsKeptAsBadBeforeItIsReplaced) {
  WriteTextFile(file, "<damaged");
  // With true as the last argument, the existing file is first moved to BadFilePath and then the
  // new one is written.
  ASSERT_TRUE(AlarmsSettingsFile::Write(file, {"/a.cpd"}, SettingsCtx(), {}, true));
  EXPECT_EQ(ReadTextFile(AlarmsSettingsFile::BadFilePath(file)), "<damaged");
  EXPECT_TRUE(AlarmsSettingsFile::Read(file, files, settings, ignored).Complete());
}

TEST_F(AlarmsSettingsFileTest, WhenTheBadCopyCannotBeMadeNothingIsWritten) {
  WriteTextFile(file, "<damaged");
  // A folder at the .bad path makes the move fail, so the damaged file stays in place.
  std::filesystem::create_directories(AlarmsSettingsFile::BadFilePath(file) / "inside");
  std::error_code failure;
  EXPECT_FALSE(AlarmsSettingsFile::Write(file, {"/a.cpd"}, SettingsCtx(), {}, true, &failure));
  // The move's own error, not a later step's.
  EXPECT_EQ(failure, std::errc::is_a_directory) << failure.message();
  EXPECT_EQ(ReadTextFile(file), "<damaged");
  // A write that succeeds clears what the failure left.
  EXPECT_TRUE(AlarmsSettingsFile::Write(file, {"/a.cpd"}, SettingsCtx(), {}, false, &failure));
  EXPECT_FALSE(failure) << failure.message();
}

class SettingsPathTest : public testing::Test {
 protected:
  // Every path lookup in these tests resolves under this temporary home, and the tests expect
  // config below it to be used as the application-data folder.
  void SetUp() override { Testing::UseFolderAsHome(home.path()); }

  TempFolder home;
  // Declared after home because it is built from it.
  const std::filesystem::path config = home / "config";
};

TEST_F(SettingsPathTest, LivesInTheSettingsFolderWhichIsCreated) {
  const std::filesystem::path path = GetAlarmsSettingsPath();
  EXPECT_EQ(path, config / "Corvanti" / "CorvantiPellora" / "alarms_settings.xml");
  // The lookup creates the settings folder as well as naming it.
  EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
}

TEST_F(SettingsPathTest, AFileInPlaceOfTheFolderIsReplacedByTheFolder) {
  std::filesystem::create_directories(config / "Corvanti");
  WriteTextFile(config / "Corvanti" / "CorvantiPellora", "x");
  EXPECT_EQ(GetAlarmsSettingsPath(), config / "Corvanti" / "CorvantiPellora" / "alarms_settings.xml");
  EXPECT_TRUE(std::filesystem::is_directory(config / "Corvanti" / "CorvantiPellora"));
}

TEST_F(SettingsPathTest, FallsBackToTheApplicationDataFolder) {
  // "Corvanti" is a file, so the settings folder cannot be made below it.
  WriteTextFile(config / "Corvanti", "x");
  // Falls back to a file directly in the application-data folder.
  EXPECT_EQ(GetAlarmsSettingsPath(), config / "alarms_settings.xml");
}

// A link on the way to the settings folder that leads to no folder (a drive not
// mounted yet) stays as it is, nothing is made where it leads, and the look-up says
// which path and why.
TEST_F(SettingsPathTest, ALinkThatLeadsToNoFolderIsKeptAndRefused) {
  // Holds the link targets; it is absent in the first three cases, so those links lead nowhere.
  const std::filesystem::path drive = home / "drive";
  struct Case {
    const char* what;
    std::filesystem::path link;  // made as a link to target
    std::filesystem::path target;
    std::function<void()> prepare;
    const char* reason;
  };
  const Case cases[] = {
      {"the settings folder, to a missing folder", config / "Corvanti" / "CorvantiPellora", drive / "Pellora",
       [] {}, ", which does not exist"},
      {"the folder above it, to a missing folder", config / "Corvanti", drive / "Corvanti", [] {},
       ", which does not exist"},
      {"the application-data folder, to a missing folder", config, drive / "config", [] {},
       ", which does not exist"},
      {"the settings folder, to a file", config / "Corvanti" / "CorvantiPellora", drive / "file",
       [&] {
         std::filesystem::create_directories(drive);
         WriteTextFile(drive / "file", "x");
       },
       ", which is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no config and no drive, then prepares the target, the link's parent
    // folders and the link itself.
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(drive);
    c.prepare();
    std::filesystem::create_directories(c.link.parent_path());
    std::filesystem::create_symlink(c.target, c.link);
    try {
      const std::filesystem::path path = GetAlarmsSettingsPath();
      ADD_FAILURE() << "a path was given: " << path;
    } catch (const CPCommon::BaseException& refused) {
      // The message names the link, where it leads and the reason: a missing target or one that is
      // not a folder.
      EXPECT_EQ(std::string(refused.what()), "the settings folder's path " + c.link.string() + " is a link to " +
                                                 c.target.string() + c.reason);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(c.link));
    EXPECT_EQ(std::filesystem::read_symlink(c.link), c.target);
    // Unlike a plain file in the way, a link that leads nowhere neither gets a file at its target
    // nor falls back to the application-data folder.
    EXPECT_FALSE(std::filesystem::exists(c.target.parent_path() / "alarms_settings.xml"));
    EXPECT_FALSE(std::filesystem::exists(config / "alarms_settings.xml"));
  }
  SCOPED_TRACE("the drive is there again");
  std::filesystem::remove_all(config);
  std::filesystem::remove_all(drive);
  // Once the target folder exists, the same kind of link is followed, the path through it is
  // returned, and the link itself stays in place.
  std::filesystem::create_directories(drive / "Pellora");
  std::filesystem::create_directories(config / "Corvanti");
  std::filesystem::create_symlink(drive / "Pellora", config / "Corvanti" / "CorvantiPellora");
  EXPECT_EQ(GetAlarmsSettingsPath(), config / "Corvanti" / "CorvantiPellora" / "alarms_settings.xml");
  EXPECT_TRUE(std::filesystem::is_symlink(config / "Corvanti" / "CorvantiPellora"));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
