/*
 * Exercises loading and saving of both settings files through the public functions. Each test runs
 * inside a TempHome, so GetEmailSettingsPath and GetQueueSettingsPath point into a throwaway
 * folder. Round trips compare whole records and also inspect the saved text: element order,
 * escaping, the absence of the readable password, mode 0600 and the absence of leftover
 * temporaries. Fixture files cover old, newer, cut and foreign files. Helpers cut a saved file at
 * every closing tag, switch to a digit-grouping global locale and kill a save halfway, checking
 * the loader's fallbacks and the saver's atomic replacement.
 */
#include "postvane/settings/settings_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "common/tests/blocked_replacement.h"
#include "common/tests/grouping_locale.h"
#include "common/text_conversion.h"
#include "postvane/settings/email_man_exception.h"
#include "postvane/settings/tests/temp_home.h"

namespace CorvantiPellora::Postvane {
namespace {

using Testing::TempHome;

// Reads raw bytes in binary mode, so the test sees exactly what was written. A missing file gives
// an empty string, because the failed stream yields no characters.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Fixture files are read from the folder named by CP_TEST_DATA_DIR, not from the temporary home.
std::filesystem::path Fixture(const char* name) { return std::filesystem::path(CP_TEST_DATA_DIR) / name; }

// The element names of an archive in document order, closing tags left out.
std::vector<std::string> ElementNames(const std::string& xml) {
  std::vector<std::string> names;
  // Matches "<" plus a lowercase name plus a space or ">". Closing tags ("</") and the "<?xml"
  // declaration do not match, and attributes after the space are ignored, so each start tag gives
  // one name.
  const std::regex start("<([a-z_]+)[ >]");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), start); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

EmailSettingsCtx SampleSettings() {
  EmailSettingsCtx settings;
  settings.mail_from = L"alarms@example.com";
  settings.smtp_server = L"mail.example.com";
  settings.port = 587;
  // The display name holds XML specials and characters beyond Latin-1, including U+1F514 outside
  // the Basic Multilingual Plane. The saved text must show the specials escaped and the rest as
  // UTF-8.
  settings.display_name = L"Zoë Ålarm <Büro> & \u65E5\u672C \U0001F514";
  settings.user_name = L"zoë";
  settings.password = L"Pässwörd-\u20AC-<&>";
  settings.via_vigilor = false;
  return settings;
}

EmailQueueSettingsCtx SampleQueueSettings() {
  EmailQueueSettingsCtx settings;
  settings.use_above_setting = false;
  settings.mail_from = L"queue@example.com";
  settings.smtp_server = L"queue.example.com";
  settings.port = 2525;
  settings.display_name = L"Wärteschlange";
  settings.user_name = L"queue";
  settings.password = L"queue secret";
  return settings;
}

// Counts the entries directly in a folder. Used to show that only the settings files remain, with
// no temporary or ".bad" file beside them.
std::size_t EntriesIn(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(SettingsFilesTest, PathsLieInTheSettingsFolder) {
  // false leaves the settings folder uncreated: the paths are computed without it having to exist.
  const TempHome home(false);
  EXPECT_EQ(GetEmailSettingsPath(), home.SettingsFolder() / "email_settings.xml");
  EXPECT_EQ(GetQueueSettingsPath(), home.SettingsFolder() / "email_queue_settings.xml");
}

TEST(SettingsFilesTest, RoundTripKeepsEveryFieldAndNeverShowsThePassword) {
  const TempHome home;
  const EmailSettingsCtx saved = SampleSettings();
  SaveSettingsFile(GetEmailSettingsPath(), saved);

  const std::string xml = ReadFile(GetEmailSettingsPath());
  // Neither piece of the password may appear in the saved text, so it is not stored in readable
  // form.
  EXPECT_EQ(xml.find("Pässw"), std::string::npos);
  EXPECT_EQ(xml.find("rd-"), std::string::npos);
  EXPECT_NE(xml.find("<display_name>Zoë Ålarm &lt;Büro&gt; &amp; \u65E5\u672C \U0001F514</display_name>"),
            std::string::npos)
      << xml;
  // The email record carries version="1" on the root element. The queue record below is written
  // under the same root name with version="0".
  EXPECT_NE(xml.find("<email_settings_section class_id=\"0\" tracking_level=\"0\" version=\"1\">"),
            std::string::npos)
      << xml;
  // boost_serialization is the archive's outer element. The fields follow in a fixed order, and
  // ElementNames compares that order as well as the set.
  const std::vector<std::string> expected = {"boost_serialization", "email_settings_section", "mail_from",
                                             "smtp_server",         "port",                   "display_name",
                                             "user_name",           "password",               "via_vigilor"};
  EXPECT_EQ(ElementNames(xml), expected);
  EXPECT_NE(xml.find("<via_vigilor>0</via_vigilor>"), std::string::npos);
  EXPECT_NE(xml.find("<port>587</port>"), std::string::npos);

  // Masking with 0777 drops the file-type bits, leaving only the permission bits compared with
  // 0600.
  struct stat info{};
  ASSERT_EQ(stat(GetEmailSettingsPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Exactly one entry, the settings file, shows the save left no temporary behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.SettingsFolder()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";

  EmailSettingsCtx loaded;
  EXPECT_TRUE(LoadSettingsFile(GetEmailSettingsPath(), loaded));
  EXPECT_EQ(loaded, saved);
  EXPECT_EQ(loaded.password, saved.password);
}

TEST(SettingsFilesTest, QueueRecordRoundTripUnderTheSameRootName) {
  const TempHome home;
  // The defaults pinned here are use_above_setting true and port 25. The sample sets
  // use_above_setting to false, so a lost flag would show up in the comparison below.
  const EmailQueueSettingsCtx initial;
  EXPECT_TRUE(initial.use_above_setting);
  EXPECT_EQ(initial.port, 25);
  EmailQueueSettingsCtx saved = SampleQueueSettings();
  saved.port = 465;
  SaveSettingsFile(GetQueueSettingsPath(), saved);

  const std::string xml = ReadFile(GetQueueSettingsPath());
  EXPECT_EQ(xml.find("queue secret"), std::string::npos);
  EXPECT_NE(xml.find("<email_settings_section class_id=\"0\" tracking_level=\"0\" version=\"0\">"),
            std::string::npos)
      << xml;
  const std::vector<std::string> expected = {"boost_serialization", "email_settings_section", "use_above_setting",
                                             "mail_from",           "smtp_server",            "port",
                                             "display_name",        "user_name",              "password"};
  EXPECT_EQ(ElementNames(xml), expected);

  EmailQueueSettingsCtx loaded;
  EXPECT_TRUE(LoadSettingsFile(GetQueueSettingsPath(), loaded));
  EXPECT_EQ(loaded, saved);
}

TEST(SettingsFilesTest, LoadFixtures) {
  const TempHome home;
  EmailSettingsCtx plain;
  plain.mail_from = L"alarms@example.com";
  plain.smtp_server = L"mail.example.com";
  plain.port = 587;
  plain.display_name = L"Zoë Ålarm & Co";
  plain.user_name = L"zoë";
  plain.password = L"plain pässword";
  plain.via_vigilor = false;

  EmailSettingsCtx version0;
  version0.mail_from = L"old@example.com";
  version0.smtp_server = L"smtp.example.org";
  version0.display_name = L"Old";
  version0.user_name = L"old";
  version0.password = L"old password";

  EmailSettingsCtx heldBefore;  // what the caller's record holds before the load
  heldBefore.password = L"kept";
  heldBefore.via_vigilor = false;
  heldBefore.mail_from = L"before@example.com";

  // A cut file fills the fields written before the cut (sender, server, port, display name). The
  // rest keep what the caller's record held, so password stays "kept" and via_vigilor stays false.
  EmailSettingsCtx truncated = heldBefore;
  truncated.mail_from = L"cut@example.com";
  truncated.smtp_server = L"smtp.example.org";
  truncated.port = 2525;
  truncated.display_name = L"Cut";

  // The version 0 file has no via_vigilor, so the caller's value survives. Over a fresh record it
  // stays true; over heldBefore it stays false.
  EmailSettingsCtx version0OverFalse = version0;
  version0OverFalse.via_vigilor = false;

  struct Case {
    const char* file;
    EmailSettingsCtx before;
    EmailSettingsCtx after;
    bool whole;
  };
  // before is the record passed in, after the expected result and whole the return value. A
  // missing file, a newer version and a foreign root all return false. The last two leave
  // heldBefore exactly as it was.
  const Case cases[] = {
      {"no_such_file.xml", EmailSettingsCtx(), EmailSettingsCtx(), false},
      {"email_settings_plain_password.xml", EmailSettingsCtx(), plain, true},
      {"email_settings_version0.xml", EmailSettingsCtx(), version0, true},
      {"email_settings_version0.xml", heldBefore, version0OverFalse, true},
      {"email_settings_version2.xml", heldBefore, heldBefore, false},
      {"email_settings_truncated.xml", heldBefore, truncated, false},
      {"email_settings_other_root.xml", heldBefore, heldBefore, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file);
    EmailSettingsCtx record = test.before;
    EXPECT_EQ(LoadSettingsFile(Fixture(test.file), record), test.whole);
    EXPECT_EQ(record, test.after);
    EXPECT_EQ(CPCommon::WideToUtf8(record.password), CPCommon::WideToUtf8(test.after.password));
  }
  // These defaults (port 25, via_vigilor true) are what the version0 and missing-file expectations
  // rely on for fields the file does not give.
  EXPECT_EQ(EmailSettingsCtx().port, 25);
  EXPECT_TRUE(EmailSettingsCtx().via_vigilor);
}

TEST(SettingsFilesTest, QueueFixtureWithPlainPassword) {
  const TempHome home;
  EmailQueueSettingsCtx record;
  EXPECT_TRUE(LoadSettingsFile(Fixture("email_queue_settings_plain_password.xml"), record));
  EXPECT_FALSE(record.use_above_setting);
  EXPECT_EQ(record.mail_from, L"queue@example.com");
  EXPECT_EQ(record.port, 465);
  EXPECT_EQ(record.password, L"queue password");
}

TEST(SettingsFilesTest, FailedSaveIsReportedAndLeavesTheOldFile) {
  {
    // Without the settings folder the save must throw kSaveFailed, name the file in its text and
    // not create the folder.
    const TempHome home(false);
    try {
      SaveSettingsFile(GetEmailSettingsPath(), SampleSettings());
      FAIL() << "no exception";
    } catch (const EmailManException& error) {
      EXPECT_EQ(error.code, EmailManException::kSaveFailed);
      EXPECT_NE(error.message.find(L"email_settings.xml"), std::wstring::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(home.SettingsFolder())) << "the folder is not created";
  }
  {
    // No key can be made, so the password cannot be protected: nothing is written.
    const TempHome home;
    // The fixture's bytes become an old file that loads whole, so a failed save must leave these
    // bytes untouched.
    std::ofstream(GetEmailSettingsPath()) << ReadFile(Fixture("email_settings_plain_password.xml"));
    const std::string before = ReadFile(GetEmailSettingsPath());
    // XDG_DATA_HOME points at root/data. A regular file there blocks the folder from being made.
    std::ofstream(home.root() / "data") << "a file in place of the data folder";
    try {
      SaveSettingsFile(GetEmailSettingsPath(), SampleSettings());
      FAIL() << "no exception";
    } catch (const EmailManException& error) {
      EXPECT_EQ(error.code, EmailManException::kSaveFailed);
    }
    // The old bytes are unchanged, and the single entry in the folder shows that no temporary and
    // no ".bad" file were left.
    EXPECT_EQ(ReadFile(GetEmailSettingsPath()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.SettingsFolder()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(SettingsFilesTest, UnreadableOldFileIsKeptAsBad) {
  const TempHome home;
  // The truncated fixture cannot be read whole, so saving over it keeps its exact bytes as
  // "email_settings.xml.bad".
  const std::string damaged = ReadFile(Fixture("email_settings_truncated.xml"));
  std::ofstream(GetEmailSettingsPath()) << damaged;
  SaveSettingsFile(GetEmailSettingsPath(), SampleSettings());
  EXPECT_EQ(ReadFile(home.SettingsFolder() / "email_settings.xml.bad"), damaged);
  EmailSettingsCtx loaded;
  EXPECT_TRUE(LoadSettingsFile(GetEmailSettingsPath(), loaded));
  EXPECT_EQ(loaded, SampleSettings());

  // A readable old file is simply replaced.
  SaveSettingsFile(GetEmailSettingsPath(), EmailSettingsCtx());
  // The second save finds a whole file and simply replaces it; the ".bad" from the first save is
  // neither touched nor replaced.
  EXPECT_EQ(ReadFile(home.SettingsFolder() / "email_settings.xml.bad"), damaged);
  EXPECT_TRUE(LoadSettingsFile(GetEmailSettingsPath(), loaded));
  EXPECT_EQ(loaded, EmailSettingsCtx());
}

// Cuts the saved file of saved before, and inside, each of its closing tags; the
// record counts as read only when everything up to the closing root tag is there.
// Saving over a cut file reads it first, and keeps it as ".bad" unless it was whole.
template <class Record>
void CutAtEveryClosingTag(const std::filesystem::path& path, const Record& saved) {
  SaveSettingsFile(path, saved);
  const std::string whole = ReadFile(path);
  // Position of the closing root tag. Cuts at or after it count as whole, because the record ends
  // before that tag.
  const std::size_t rootEnd = whole.find("</boost_serialization>");
  ASSERT_NE(rootEnd, std::string::npos);
  std::filesystem::path bad = path;
  bad += ".bad";
  int cuts = 0;
  for (std::size_t tag = whole.find("</"); tag != std::string::npos; tag = whole.find("</", tag + 1)) {
    // Two cuts per closing tag: just before "</" and three characters in. For "</port>" these end
    // in "...2525" and "...2525</p".
    for (const std::size_t cut : {tag, tag + 3}) {
      SCOPED_TRACE(whole.substr(0, cut));
      const std::string text = whole.substr(0, cut);
      // binary and trunc make the file exactly the prefix, with no newline conversion and no old
      // tail.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      Record loaded;
      const bool read = LoadSettingsFile(path, loaded);
      EXPECT_EQ(read, tag >= rootEnd);
      if (read) {
        EXPECT_EQ(loaded, saved);
      }

      // The previous round's ".bad" is removed, so its presence afterwards reflects only this
      // save.
      std::filesystem::remove(bad);
      SaveSettingsFile(path, saved);
      // A save over the cut file keeps it as ".bad" exactly when it was not read whole, and the
      // ".bad" holds the prefix byte for byte.
      EXPECT_EQ(std::filesystem::exists(bad), !read);
      if (!read) {
        EXPECT_EQ(ReadFile(bad), text);
      }
      Record resaved;
      EXPECT_TRUE(LoadSettingsFile(path, resaved));
      EXPECT_EQ(resaved, saved);
      ++cuts;
    }
  }
  // Each record has nine closing tags: the outer element, the root and seven fields. That gives 18
  // cuts, so a loop that found no tags cannot pass.
  EXPECT_GT(cuts, 15);
}

TEST(SettingsFilesTest, ACutAtAnyClosingTagNeverEndsTheProcess) {
  const TempHome home;
  {
    SCOPED_TRACE("email_settings.xml");
    CutAtEveryClosingTag(GetEmailSettingsPath(), SampleSettings());
  }
  {
    SCOPED_TRACE("email_queue_settings.xml");
    CutAtEveryClosingTag(GetQueueSettingsPath(), SampleQueueSettings());
  }
}

TEST(SettingsFilesTest, NumbersKeepTheClassicFormUnderADigitGroupingGlobalLocale) {
  const TempHome home;
  EmailSettingsCtx settings = SampleSettings();
  settings.port = 2525;
  const EmailQueueSettingsCtx queue = SampleQueueSettings();
  {
    // The scope sets a global locale that groups digits. The probe proves it: 2525 prints as
    // "2,525". Saves and loads inside it must still use plain digits.
    const CPCommon::Testing::ScopedGroupingLocale grouping;
    std::wostringstream probe;
    probe << 2525;
    ASSERT_EQ(probe.str(), L"2,525") << "the test's locale groups digits";

    SaveSettingsFile(GetEmailSettingsPath(), settings);
    SaveSettingsFile(GetQueueSettingsPath(), queue);
    EmailSettingsCtx loaded;
    EXPECT_TRUE(LoadSettingsFile(GetEmailSettingsPath(), loaded));
    EXPECT_EQ(loaded, settings);
    EmailQueueSettingsCtx loadedQueue;
    EXPECT_TRUE(LoadSettingsFile(GetQueueSettingsPath(), loadedQueue));
    EXPECT_EQ(loadedQueue, queue);
  }
  // After the locale is restored the files must still hold "2525" with no separator, as another
  // program would read them.
  for (const std::filesystem::path& path : {GetEmailSettingsPath(), GetQueueSettingsPath()}) {
    SCOPED_TRACE(path.filename().string());
    const std::string xml = ReadFile(path);
    EXPECT_NE(xml.find("<port>2525</port>"), std::string::npos) << xml;
  }
  // Read back under the classic locale, as another program would.
  EmailSettingsCtx loaded;
  EXPECT_TRUE(LoadSettingsFile(GetEmailSettingsPath(), loaded));
  EXPECT_EQ(loaded, settings);
  EmailQueueSettingsCtx loadedQueue;
  EXPECT_TRUE(LoadSettingsFile(GetQueueSettingsPath(), loadedQueue));
  EXPECT_EQ(loadedQueue, queue);
}

TEST(SettingsFilesTest, ASaveKilledHalfWayLeavesTheOldFileAndTheNextSaveRemovesItsTemporary) {
  const TempHome home;
  for (const std::filesystem::path& path : {GetEmailSettingsPath(), GetQueueSettingsPath()}) {
    SCOPED_TRACE(path.filename().string());
    // Both paths get an email record here, because this test is about replacing the file, not
    // about its record type.
    SaveSettingsFile(path, SampleSettings());
    const std::string old = ReadFile(path);
    {
      // Stands for a save killed before its rename. The checks below expect one temporary beside
      // an unchanged file that still loads whole.
      CPCommon::Testing::BlockedReplacement killed(path, "<?xml half of a new file");
      killed.Kill();
    }
    EXPECT_EQ(CPCommon::Testing::TemporariesOf(path).size(), 1u);
    EXPECT_EQ(ReadFile(path), old);
    EmailSettingsCtx loaded;
    EXPECT_TRUE(LoadSettingsFile(path, loaded)) << "the old file is whole";

    // The next save must remove that temporary, write no ".bad" because the old file was whole,
    // and leave mode 0600.
    SaveSettingsFile(path, EmailSettingsCtx());
    EXPECT_TRUE(CPCommon::Testing::TemporariesOf(path).empty());
    EXPECT_FALSE(std::filesystem::exists(home.SettingsFolder() / (path.filename().string() + ".bad")));
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // Only the two settings files remain: no temporaries and no ".bad" files.
  EXPECT_EQ(EntriesIn(home.SettingsFolder()), 2u);
}

}  // namespace
}  // namespace CorvantiPellora::Postvane
