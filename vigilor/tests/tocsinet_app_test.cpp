/*
 * Tests the CTocsinetApp singleton and its settings handling. The cases cover one-instance
 * enforcement, defaults, the change bits from SetSettings, and loading and saving the alarms
 * settings file when it is missing, damaged, cut short, unreadable or unwritable. They also check
 * engine document events and how ignored alarms persist across a restart. Each test builds its app
 * from a fixture Environment whose settings path lies in a temp folder and whose clock is fixed.
 * Damaged input is expected to be kept as a .bad copy at the next save.
 */
#include "vigilor/tocsinet_app.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text_conversion.h"
#include "common/vigilor_exception.h"
#include "vigilor/alarms_settings_file.h"
#include "vigilor/tests/document_listener.h"
#include "vigilor/tests/engine_test_support.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::DocumentListener;
using Testing::TempFolder;

// Records each change mask with the settings read back inside that callback, and counts reloads,
// so tests can check what listeners were told and when.
class SettingsListener : public NotificationEvents {
 public:
  explicit SettingsListener(CTocsinetApp& app) : app_(app) {}
  ~SettingsListener() = default;

  void OnSettingsChanged(SettingsChange change) override {
    changes.push_back(change);
    seen.push_back(app_.GetSettings());  // the settings lock is recursive
  }
  void OnFilesReloaded() override { ++reloads; }

  std::vector<SettingsChange> changes;
  std::vector<SettingsCtx> seen;
  int reloads = 0;

 private:
  CTocsinetApp& app_;
};

class TocsinetAppTest : public testing::Test {
 protected:
  // A fixed clock makes time-dependent results repeat; settingsPath captures this, so an
  // environment must not outlive its fixture.
  CTocsinetApp::Environment Environment() {
    CTocsinetApp::Environment environment;
    environment.settingsPath = [this] { return settingsFile; };
    environment.clock = [] { return std::int64_t{1781000000}; };
    return environment;
  }

  TempFolder folder;
  // Declared after folder, so the folder exists when this path is built from it.
  const std::filesystem::path settingsFile = folder / "alarms_settings.xml";
};

TEST_F(TocsinetAppTest, OneApplicationAtATime) {
  {
    CTocsinetApp app(Environment());
    EXPECT_EQ(CTocsinetApp::Instance(), &app);
    EXPECT_EQ(&CTocsinetApp::Current(), &app);
    EXPECT_NE(app.GetAlarmsManager(), nullptr);
    // The second construction must throw logic_error and leave the registered instance untouched.
    EXPECT_THROW(CTocsinetApp second(Environment()), std::logic_error);
    EXPECT_EQ(CTocsinetApp::Instance(), &app);
  }
  EXPECT_EQ(CTocsinetApp::Instance(), nullptr);
  // After the app is destroyed no instance is registered, so Current throws.
  EXPECT_THROW(CTocsinetApp::Current(), std::logic_error);
}

TEST_F(TocsinetAppTest, StartsWithTheDefaultSettings) {
  CTocsinetApp app(Environment());
  const SettingsCtx settings = app.GetSettings();
  EXPECT_TRUE(settings.show_ignored_alarms);
  EXPECT_FALSE(settings.delete_old_alarms);
  EXPECT_EQ(settings.days_after, 0u);
  EXPECT_EQ(settings.days_before, 0u);
  EXPECT_EQ(settings.show_alarm_seconds, 10u);
  EXPECT_EQ(settings.transparency, 0u);
  EXPECT_EQ(settings.hot_key, std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_TRUE(settings.play_alarm_sound);
}

TEST_F(TocsinetAppTest, SetSettingsReportsExactlyTheChangedFields) {
  struct Case {
    const char* what;
    std::function<void(SettingsCtx&)> change;
    SettingsChange bits;
  };
  // One bit per field: 0x01 show_ignored_alarms, 0x02 delete_old_alarms, 0x04 days_after, 0x08
  // days_before, 0x10 show_alarm_seconds, 0x20 transparency, 0x40 either half of hot_key, 0x80
  // play_alarm_sound. Several changes arrive OR'd in one notification, for example days_after plus
  // hot_key gives 0x04 | 0x40 = 0x44.
  const Case cases[] = {
      {"nothing", [](SettingsCtx&) {}, 0},
      {"show_ignored_alarms", [](SettingsCtx& s) { s.show_ignored_alarms = false; }, 0x01},
      {"delete_old_alarms and days_after", [](SettingsCtx& s) { s.delete_old_alarms = true; s.days_after = 2; }, 0x06},
      {"days_before", [](SettingsCtx& s) { s.days_before = 1; }, 0x08},
      {"show_alarm_seconds", [](SettingsCtx& s) { s.show_alarm_seconds = 0; }, 0x10},
      {"transparency", [](SettingsCtx& s) { s.transparency = 50; }, 0x20},
      {"first half of hot_key", [](SettingsCtx& s) { s.hot_key.first = 2; }, 0x40},
      {"second half of hot_key", [](SettingsCtx& s) { s.hot_key.second = 0x41; }, 0x40},
      {"days_after and hot_key", [](SettingsCtx& s) { s.days_after = 5; s.hot_key = {2, 0x41}; }, 0x44},
      {"play_alarm_sound", [](SettingsCtx& s) { s.play_alarm_sound = false; }, 0x80},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // A new app per case, so every case starts from the defaults.
    CTocsinetApp app(Environment());
    SettingsListener listener(app);
    SettingsCtx next = app.GetSettings();
    test.change(next);
    app.SetSettings(next);
    EXPECT_EQ(app.GetSettings(), next);
    if (test.bits == 0) {
      EXPECT_TRUE(listener.changes.empty());
    } else {
      // ASSERT rather than EXPECT, so front() on the next line never runs on an empty vector.
      ASSERT_EQ(listener.changes, std::vector<SettingsChange>{test.bits});
      EXPECT_EQ(listener.seen.front(), next);  // already stored when listeners hear of it
    }
  }
}

TEST_F(TocsinetAppTest, WithoutASettingsFileNothingIsLoadedAndNobodyIsTold) {
  CTocsinetApp app(Environment());
  SettingsListener listener(app);
  app.LoadSettings();
  // With no file, the settings stay at their defaults and no listener event fires.
  EXPECT_EQ(app.GetSettings(), SettingsCtx());
  EXPECT_TRUE(app.GetAlarmsManager()->GetFiles().empty());
  EXPECT_TRUE(listener.changes.empty());
  EXPECT_EQ(listener.reloads, 0);
}

TEST_F(TocsinetAppTest, LoadingTellsEveryListenerThatAllSettingsChanged) {
  Testing::WriteTextFile(settingsFile, Testing::Fixture("alarms_settings_v5.xml"));
  CTocsinetApp app(Environment());
  SettingsListener listener(app);
  app.LoadSettings();
  EXPECT_EQ(listener.reloads, 1);
  // A load reports 0xFFFF, every bit, whichever fields actually differ from the defaults.
  EXPECT_EQ(listener.changes, std::vector<SettingsChange>{0xFFFF});
  EXPECT_EQ(app.GetSettings().show_alarm_seconds, 25u);
  // Neither listed document exists here; their ids are dropped by the prune.
  EXPECT_TRUE(app.GetAlarmsManager()->GetFiles().empty());
  EXPECT_TRUE(app.GetAlarmsManager()->GetIgnoredAlarms().empty());
}

TEST_F(TocsinetAppTest, ADamagedFileStopsSilentlyAndIsKeptAsBadAtTheNextSave) {
  std::string text = Testing::Fixture("alarms_settings_v5.xml");
  // 16 is the length of "<transparency>40" (14 for the tag, 2 for the digits), so only the value
  // becomes non-numeric.
  text.replace(text.find("<transparency>40"), 16, "<transparency>xx");
  Testing::WriteTextFile(settingsFile, text);
  {
    CTocsinetApp app(Environment());
    SettingsListener listener(app);
    app.LoadSettings();
    // The watch list before the damage was read whole: it is loaded and listeners hear of it.
    EXPECT_EQ(listener.changes, std::vector<SettingsChange>{0xFFFF});
    EXPECT_EQ(listener.reloads, 1);
    EXPECT_EQ(app.GetSettings().show_alarm_seconds, 25u);  // read before the damage
    EXPECT_EQ(app.GetSettings().transparency, 0u);
    app.SaveSettings();
  }
  // The .bad copy holds the damaged text byte for byte, and the file rewritten beside it reads
  // complete.
  EXPECT_EQ(Testing::ReadTextFile(AlarmsSettingsFile::BadFilePath(settingsFile)), text);
  PathList files;
  SettingsCtx settings;
  AlarmIdSet ignored;
  EXPECT_TRUE(AlarmsSettingsFile::Read(settingsFile, files, settings, ignored).Complete());
  EXPECT_EQ(settings.show_alarm_seconds, 25u);

  // The new file reads whole: the next save keeps the .bad copy as it is.
  std::filesystem::remove(AlarmsSettingsFile::BadFilePath(settingsFile));
  CTocsinetApp app(Environment());
  app.LoadSettings();
  app.SaveSettings();
  EXPECT_FALSE(std::filesystem::exists(AlarmsSettingsFile::BadFilePath(settingsFile)));
}

TEST_F(TocsinetAppTest, ASettingsItemCutAnywhereKeepsTheWatchListThroughARestart) {
  Testing::UseFolderAsHome(folder.path());
  const std::filesystem::path plan = folder / "plan.cpd";
  Testing::WriteFixtureDocument(plan);
  SettingsCtx stored;
  stored.show_alarm_seconds = 25;
  stored.transparency = 40;
  // Writes a complete file holding one document and two non-default values, to be cut at different
  // points below.
  ASSERT_TRUE(AlarmsSettingsFile::Write(settingsFile, PathList{plan}, stored, {}, false));
  const std::string whole = Testing::ReadTextFile(settingsFile);
  const std::size_t settingsStart = whole.find("<settings");
  const struct {
    const char* what;
    std::size_t cut;
    std::uint32_t seconds;
  } cases[] = {
      {"inside the start tag", settingsStart + 5, 10},
      {"inside a number", whole.find("<show_alarm_seconds>") + 21, 10},
      {"after a whole field", whole.find("</show_alarm_seconds>") + 21, 25},
      {"before the end tag", whole.find("</settings>"), 25},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Testing::WriteTextFile(settingsFile, whole.substr(0, test.cut));
    // Cleared each round, so the exists check below proves this round's save made the copy.
    std::filesystem::remove(AlarmsSettingsFile::BadFilePath(settingsFile));
    {
      CTocsinetApp app(Environment());
      SettingsListener listener(app);
      app.LoadSettings();
      // The watch list lies before the settings item, so every cut keeps it.
      EXPECT_EQ(app.GetAlarmsManager()->GetFiles(), PathList{plan});
      EXPECT_EQ(app.GetSettings().show_alarm_seconds, test.seconds);
      EXPECT_EQ(listener.reloads, 1);
      EXPECT_EQ(listener.changes, std::vector<SettingsChange>{0xFFFF});
      app.SaveSettings();
    }
    EXPECT_TRUE(std::filesystem::exists(AlarmsSettingsFile::BadFilePath(settingsFile)));
    PathList files;
    SettingsCtx settings;
    AlarmIdSet ignored;
    EXPECT_TRUE(AlarmsSettingsFile::Read(settingsFile, files, settings, ignored).Complete());
    EXPECT_EQ(files, PathList{plan});  // the next start has its documents
  }
}

TEST_F(TocsinetAppTest, AFileThatCannotBeOpenedIsKeptAsBadToo) {
  // A folder in the file's place: it exists but cannot be read as a file.
  std::filesystem::create_directories(settingsFile / "x");
  CTocsinetApp app(Environment());
  app.LoadSettings();
  app.SaveSettings();
  EXPECT_TRUE(std::filesystem::is_directory(AlarmsSettingsFile::BadFilePath(settingsFile) / "x"));
  EXPECT_TRUE(std::filesystem::is_regular_file(settingsFile));
}

// A folder that cannot take the file (a file stands where it should be, which fails
// for root too): the first failure is said with the path and the reason, the next
// ones are not, the write that succeeds again is said, and so is the next failure.
TEST_F(TocsinetAppTest, AFailedWriteIsSaidOnceUntilAWriteSucceedsAgain) {
  const std::filesystem::path blocker = folder / "settings";
  const std::filesystem::path file = blocker / "alarms_settings.xml";
  // A file where the parent folder should be makes every write fail with not_a_directory, whatever
  // the process's rights.
  Testing::WriteTextFile(blocker, "a file in the folder's place");
  std::vector<std::string> said;
  CTocsinetApp::Environment environment = Environment();
  environment.settingsPath = [&file] { return file; };
  environment.report = [&said](const std::string& line) { said.push_back(line); };
  CTocsinetApp app(std::move(environment));
  // Before any save, nothing counts as failed.
  EXPECT_FALSE(app.LastSaveFailed());
  const std::string failed = "vigilor: the settings cannot be written to " + file.string() + ": " +
                             std::make_error_code(std::errc::not_a_directory).message();
  const std::string again = "vigilor: the settings are written to " + file.string() + " again";
  const auto makeFolder = [&] {
    // remove only works here because blocker is a file at this point.
    std::filesystem::remove(blocker);
    std::filesystem::create_directory(blocker);
  };
  const auto blockFolder = [&] {
    // remove_all, because by now the folder may hold a written settings file.
    std::filesystem::remove_all(blocker);
    Testing::WriteTextFile(blocker, "a file in the folder's place");
  };
  // The steps run in order on one app, and said is cleared before each, so a line is expected only
  // when the outcome changes from success to failure or back.
  const struct {
    const char* what;
    std::function<void()> before;
    bool written;
    std::vector<std::string> said;
  } steps[] = {
      {"the first failure", [] {}, false, {failed}},
      {"the same failure again", [] {}, false, {}},
      {"written again", makeFolder, true, {again}},
      {"written once more", [] {}, true, {}},
      {"a failure after a success", blockFolder, false, {failed}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    said.clear();
    EXPECT_EQ(app.SaveSettings(), step.written);
    EXPECT_EQ(app.LastSaveFailed(), !step.written);
    EXPECT_EQ(said, step.said);
  }
}

TEST_F(TocsinetAppTest, EngineEventsReachTheListeners) {
  Testing::UseFolderAsHome(folder.path());
  const std::filesystem::path plan = folder / "Plan.cpd";
  Testing::WriteFixtureDocument(plan);
  CTocsinetApp app(Environment());
  DocumentListener listener;
  // The first save of an unknown document is logged as "added", the second as "changed".
  app.OnFileSaved(CPCommon::Utf8ToWide(plan.string()));
  app.OnFileSaved(CPCommon::Utf8ToWide(plan.string()));
  FiredAlarmList alarms;
  ASSERT_TRUE(app.GetAlarmsManager()->CollectAlarms(plan, alarms, AlarmPredicate()));
  app.GetAlarmsManager()->SetIgnored(alarms.front().id, true);
  app.GetAlarmsManager()->RemoveFile(plan);
  EXPECT_EQ(listener.log, (std::vector<std::string>{"added " + plan.string(), "changed " + plan.string(),
                                                     "ignored {A1A00000-0000-0000-0000-000000000001}",
                                                     "removed " + plan.string()}));
  // A document that cannot be read reaches the caller.
  try {
    app.OnFileSaved(CPCommon::Utf8ToWide((folder / "absent.cpd").string()));
    ADD_FAILURE() << "no exception";
  } catch (const VigilorException& error) {
    EXPECT_EQ(error.code(), 0);
  }
  // Still four entries: a document that fails to read sends no listener event.
  EXPECT_EQ(listener.log.size(), 4u);
}

TEST_F(TocsinetAppTest, IgnoredAlarmsSurviveARestartWhileTheirAlarmsExist) {
  Testing::UseFolderAsHome(folder.path());
  // A name with bytes outside ASCII, to check that the path is stored and matched unchanged.
  const std::filesystem::path plan = folder / "Plan \xC3\x9C" "bersicht.cpd";
  Testing::WriteFixtureDocument(plan);
  AlarmId_t kept;
  // An identity for an alarm the document does not hold; the final check expects it pruned at
  // save.
  const AlarmId_t gone{CPCommon::Utf8ToWide(plan.string()), L"{7A000000-0000-0000-0000-000000000001}",
                       L"{0DE1E7ED-0000-0000-0000-000000000000}", Testing::kLaunchProject};
  {
    CTocsinetApp app(Environment());
    app.OnFileSaved(CPCommon::Utf8ToWide(plan.string()));
    FiredAlarmList alarms;
    app.GetAlarmsManager()->CollectAlarms(plan, alarms, AlarmPredicate());
    // The third collected alarm; the fixture's Launch project has four alarms.
    kept = alarms[2].id;
    app.GetAlarmsManager()->SetIgnored(kept, true);
    SettingsCtx settings = app.GetSettings();
    settings.days_after = 6;
    app.SetSettings(settings);
    app.SaveSettings();
  }
  // The document is stored by its key, as given.
  ASSERT_NE(Testing::ReadTextFile(settingsFile).find("<path>" + plan.string() + "</path>"), std::string::npos);
  {
    // An identity whose alarm is no longer in the document is stored as well.
    PathList files;
    SettingsCtx settings;
    AlarmIdSet ignored;
    ASSERT_TRUE(AlarmsSettingsFile::Read(settingsFile, files, settings, ignored).Complete());
    ASSERT_EQ(ignored, AlarmIdSet{kept});
    // Written straight into the file, bypassing the app, so the load below meets an identity with
    // no alarm behind it.
    ignored.insert(gone);
    ASSERT_TRUE(AlarmsSettingsFile::Write(settingsFile, files, settings, ignored, false));
  }

  CTocsinetApp app(Environment());
  SettingsListener listener(app);
  app.LoadSettings();
  EXPECT_EQ(app.GetSettings().days_after, 6u);
  EXPECT_EQ(app.GetAlarmsManager()->GetFiles(), PathList{plan});
  // Loading keeps only the identity whose alarm still exists.
  EXPECT_EQ(app.GetAlarmsManager()->GetIgnoredAlarms(), AlarmIdSet{kept});
  EXPECT_EQ(listener.reloads, 1);
  EXPECT_EQ(listener.changes, std::vector<SettingsChange>{0xFFFF});
  app.SaveSettings();
  EXPECT_EQ(Testing::ReadTextFile(settingsFile).find(Testing::Narrow(gone.alarm_id)), std::string::npos);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
