/*
 * Exercises CMainFrame built from a MainFrameEnvironment of fakes: popups, hot key, tray
 * availability, an SMS component that always throws, and a path for the alarm settings.
 * MainFrameTest builds the frame lazily through Frame(), after pointing the data folder at the
 * fixture, so a test can change the popup factory or the tray flag first. Tests drive the frame by
 * hand through OnTimer, engine events and settings changes, and they join its SMS workers with
 * WaitForSmsWorkers before counting passes. EmailHandOffTest adds a real SMTP server and a saved
 * account to check which fired alarms are mailed, to whom, and in what order.
 */
#include "vigilor/gui/main_frame.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>

#include "common/text_conversion.h"
#include "common/win32_exception.h"
#include "platform/known_folders.h"
#include "platform/registry_store.h"
#include "platform/tests/message_test_support.h"
#include "postvane/settings/settings_files.h"
#include "postvane/tests/smtp_test_server.h"
#include "vigilor/gui/looks.h"
#include "vigilor/gui/open_document.h"
#include "vigilor/gui/tests/gui_test_support.h"
#include "vigilor/gui/tests/main_frame_test_support.h"
#include "vigilor/gui/tests/popup_test_support.h"
#include "vigilor/gui/tray_menu.h"
#include "vigilor/sms_alarm_sync.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

using Postvane::Testing::SmtpTestServer;
using Postvane::Testing::Strings;
using Testing::AppFixture;

// Builds popups that throw, as a failing window system would.
class ThrowingPopupFactory : public AlarmPopupFactory {
 public:
  // Every creation throws, so anything that shows a popup meets an exception it must contain.
  AlarmPopup* CreatePopup(AlarmWindowFunctions, const AlarmId_t&, const std::wstring&, const std::wstring&,
                          const SettingsCtx&) override {
    throw std::runtime_error("no window");
  }
};

class MainFrameTest : public testing::Test {
 protected:
  MainFrameTest() {
    // The settings folder follows XDG_DATA_HOME, so it is set and created before any settings are
    // read or written.
    setenv("XDG_DATA_HOME", (fixture / "data").c_str(), 1);
    std::filesystem::create_directories(Platform::SettingsFolder());
  }

  // Builds a fresh environment on each call. The lambdas capture this, so later changes to
  // trayAvailable or alarmsSettingsPath are seen by a frame that is already built.
  MainFrameEnvironment Environment() {
    MainFrameEnvironment environment;
    environment.popupServices = {.popups = popupFactory,
                                 .workArea = [] { return ScreenRect{0, 0, 1600, 900}; },
                                 .sound = std::make_shared<Testing::CountingSound>(),
                                 .openDocument = std::make_shared<OpenDocumentExchange>(
                                     std::make_shared<Testing::RecordingShell>(), sockets.path(),
                                     std::chrono::milliseconds(2000))};
    environment.hotKey = hotKey;
    environment.trayAvailable = [this] { return trayAvailable; };
    // Each request for the SMS component counts one pass and then fails, so tests can count SMS
    // passes without an SMS library.
    environment.smsComponent = [this]() -> SmsAlarmSync& {
      ++smsPasses;
      throw std::runtime_error("no SMS library here");
    };
    environment.alarmsSettingsPath = [this] { return alarmsSettingsPath; };
    environment.showAbout = [](QWidget*) {};
    return environment;
  }

  // Built and created on first use only, so the members a test changes before its first call
  // decide the environment.
  CMainFrame& Frame() {
    if (!frame) {
      frame = std::make_unique<CMainFrame>(Environment());
      frame->Create();
    }
    return *frame;
  }

  // A document whose one desktop alarm is due.
  void DueDocument() {
    // One desktop alarm falls due a minute before the fixture's now; telling the engine that the
    // file was saved makes it load the file.
    Testing::WriteAlarmDocument(fixture / "due.cpd", {{1, AppFixture::kNow - 60}});
    fixture.engine().FileSaved(fixture / "due.cpd");
  }

  // Round-trips the whole settings object through the app, so the frame sees exactly the fields
  // the lambda changed.
  void ChangeSettings(const std::function<void(SettingsCtx&)>& change) {
    SettingsCtx settings = fixture.app().GetSettings();
    change(settings);
    fixture.app().SetSettings(settings);
  }

  AppFixture fixture;
  Platform::Testing::SocketFolder sockets;
  // Held as the base type so that a test can swap in ThrowingPopupFactory before Frame() is first
  // called. Fakes() casts it back and is only valid while it still holds a FakePopupFactory.
  std::shared_ptr<AlarmPopupFactory> popupFactory = std::make_shared<Testing::FakePopupFactory>();
  std::shared_ptr<Testing::FakeHotKey> hotKey = std::make_shared<Testing::FakeHotKey>();
  bool trayAvailable = true;
  // Atomic because the SMS passes run on worker threads.
  std::atomic<int> smsPasses = 0;
  std::filesystem::path alarmsSettingsPath = Platform::SettingsFolder() / "alarms_settings.xml";
  std::unique_ptr<CMainFrame> frame;
};

Testing::FakePopupFactory& Fakes(const std::shared_ptr<AlarmPopupFactory>& factory) {
  return static_cast<Testing::FakePopupFactory&>(*factory);
}

// The constructor binds the Postvane library itself. Each failure surfaces as a Win32Exception
// with the code of its kind: a missing file, or a library that lacks the factory.
TEST_F(MainFrameTest, PostvaneThatCannotBeBoundStopsTheFrame) {
  struct Case {
    std::wstring file;
    std::uint32_t code;
  };
  const Case cases[] = {
      {L"libNoSuchPostvane.so", CPCommon::Win32Exception::kModuleNotFound},
      // A library of the program's folder without the factory.
      {L"libTextwire.so", CPCommon::Win32Exception::kProcedureNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CPCommon::WideToUtf8(c.file));
    MainFrameEnvironment environment = Environment();
    environment.postvaneFile = c.file;
    try {
      CMainFrame broken(environment);
      // Reached only if construction succeeded, which counts as a failure.
      ADD_FAILURE() << "no exception";
    } catch (const CPCommon::Win32Exception& error) {
      EXPECT_EQ(error.code(), c.code);
    }
  }
}

TEST_F(MainFrameTest, TextsOfTheMenusTheTrayAndTheTitle) {
  Testing::UseEnglish();
  CMainFrame& frame = Frame();
  EXPECT_EQ(frame.windowTitle(), QStringLiteral("Vigilor"));
  QStringList titles;
  for (QAction* menu : frame.menuBar()->actions()) titles << menu->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&Options", "&Help"}));
  const std::pair<int, QString> commands[] = {
      {32855, "&Add..."}, {32856, "&Remove"}, {32857, "Re&play"}, {32858, "E&xit"},
      {32859, "&Preferences..."}, {32860, "&About..."},
  };
  for (const auto& [id, text] : commands) {
    SCOPED_TRACE(id);
    ASSERT_NE(frame.Action(id), nullptr);
    EXPECT_EQ(frame.Action(id)->text(), text);
  }
  QStringList tray;
  for (QAction* action : frame.Tray().Menu().actions()) {
    // Each tray entry is written as its command id and text, and a separator as a dash, so order
    // and ids are checked together.
    tray << (action->isSeparator() ? QStringLiteral("-") : QString::number(action->data().toInt()) + " " + action->text());
  }
  EXPECT_EQ(tray, (QStringList{"32857 Re&play", "32855 &Add...", "32861 &Show Window", "-", "32858 E&xit"}));
  EXPECT_TRUE(frame.Tray().IconVisible());
  Testing::UseNoLanguage();
}

TEST_F(MainFrameTest, TrayCallbackAnswers) {
  struct Case {
    int message;
    int answer;
    bool restored;
    bool menuShown;
  };
  // Only a left double click restores the window, and only a right button-up opens the menu; both
  // answer 1. Every other message, including unknown ones, answers 0 and changes nothing.
  const Case cases[] = {
      {Controls::kTrayLeftButtonDoubleClick, 1, true, false},
      {Controls::kTrayRightButtonUp, 1, false, true},
      {Controls::kTrayLeftButtonUp, 0, false, false},
      {Controls::kTrayMiddleButtonUp, 0, false, false},
      {512, 0, false, false},
      {0, 0, false, false},
  };
  CMainFrame& frame = Frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case starts hidden in the tray, and the menu is hidden again afterwards, so the cases
    // do not depend on one another.
    frame.MinimizeToTray();
    // Hiding takes effect through queued events, so they are processed before visibility is
    // checked.
    QApplication::processEvents();
    ASSERT_FALSE(frame.isVisible());
    EXPECT_EQ(frame.Tray().OnTrayNotify(c.message), c.answer);
    EXPECT_EQ(frame.isVisible(), c.restored);
    if (c.restored) {
      EXPECT_FALSE(frame.isMinimized());
    }
    EXPECT_EQ(frame.Tray().Menu().isVisible(), c.menuShown);
    frame.Tray().Menu().hide();
  }
}

TEST_F(MainFrameTest, TheTraysShowEntryRestoresAsTheDoubleClickDoes) {
  CMainFrame& frame = Frame();
  frame.MinimizeToTray();
  QApplication::processEvents();
  ASSERT_FALSE(frame.isVisible());
  frame.Tray().Action(Commands::kShowWindow)->trigger();
  EXPECT_TRUE(frame.isVisible());
  EXPECT_FALSE(frame.isMinimized());
}

TEST_F(MainFrameTest, MinimizingOrClosingHidesBehindTheTrayIcon) {
  CMainFrame& frame = Frame();
  frame.RestoreFromTray();
  // A plain minimize from the window system also ends with the window hidden behind the tray.
  frame.showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(frame.isVisible());

  frame.RestoreFromTray();
  ASSERT_TRUE(frame.isVisible());
  // close() returns false: the close is refused and turned into hiding.
  EXPECT_FALSE(frame.close());
  EXPECT_FALSE(frame.isVisible());
  // The program goes on: the tray icon stays, and the popups still come.
  EXPECT_TRUE(frame.Tray().IconVisible());
  DueDocument();
  frame.OnTimer();
  EXPECT_EQ(Fakes(popupFactory).Alive().size(), 1u);
}

// Without a tray, hiding would leave the window unreachable. So neither minimizing to the tray nor
// closing hides it, and one notice goes to stderr.
TEST_F(MainFrameTest, WithoutANotificationAreaTheWindowStaysReachable) {
  trayAvailable = false;
  CMainFrame& frame = Frame();
  testing::internal::CaptureStderr();
  frame.MinimizeToTray();
  QApplication::processEvents();
  EXPECT_TRUE(frame.isVisible());
  EXPECT_FALSE(frame.close());
  QApplication::processEvents();
  EXPECT_TRUE(frame.isVisible());
  // Said once, whatever else the window system writes.
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string line =
      "vigilor: no notification area on this desktop; the main window stays shown so that it can be reached\n";
  // The notice must open the captured output and must not appear again after its first position.
  EXPECT_EQ(said.substr(0, line.size()), line) << said;
  EXPECT_EQ(said.find(line, 1), std::string::npos) << said;
}

TEST_F(MainFrameTest, SettingsChangesReachThePopupsTheAlarmsAndTheHotKey) {
  CMainFrame& frame = Frame();
  DueDocument();
  // Waits out the SMS passes that creating the frame and loading the document started, before the
  // count is reset.
  frame.WaitForSmsWorkers();
  smsPasses = 0;
  frame.OnTimer();
  // The tick tries the failed pass of the load again; it is not one of the steps'.
  frame.WaitForSmsWorkers();
  ASSERT_EQ(Fakes(popupFactory).Alive().size(), 1u);
  Testing::FakePopup* popup = Fakes(popupFactory).Alive().begin()->second;
  // The number of settings the popup has had applied so far; a reshow shows up as growth of this
  // count.
  const std::size_t applied = popup->applied.size();

  struct Step {
    const char* what;
    std::function<void(SettingsCtx&)> change;
    // Unasked where the refresh shows the popups anyway.
    std::optional<bool> reshown;
    int smsPasses;
    std::vector<std::string> hotKeyCalls;
  };
  // Display time and transparency reshow with no SMS pass, and a day range refreshes with one SMS
  // pass. The hot key only re-registers, and the other options change nothing checked here.
  const Step steps[] = {
      {"transparency", [](SettingsCtx& s) { s.transparency += 10; }, true, 0, {}},
      {"display time", [](SettingsCtx& s) { s.show_alarm_seconds += 5; }, true, 0, {}},
      {"days after", [](SettingsCtx& s) { s.days_after += 1; }, std::nullopt, 1, {}},
      {"days before", [](SettingsCtx& s) { s.days_before += 1; }, std::nullopt, 1, {}},
      {"hot key", [](SettingsCtx& s) { s.hot_key = {6, 'K'}; }, false, 0, {"unregister", "register 6 75"}},
      {"hot key cleared", [](SettingsCtx& s) { s.hot_key = {6, SettingsCtx::kNoHotKey}; }, false, 0, {"unregister"}},
      {"sound", [](SettingsCtx& s) { s.play_alarm_sound = !s.play_alarm_sound; }, false, 0, {}},
      {"ignored alarms", [](SettingsCtx& s) { s.show_ignored_alarms = !s.show_ignored_alarms; }, false, 0, {}},
      {"old alarms", [](SettingsCtx& s) { s.delete_old_alarms = !s.delete_old_alarms; }, false, 0, {}},
  };
  std::size_t seen = applied;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    smsPasses = 0;
    hotKey->calls.clear();
    ChangeSettings(step.change);
    frame.WaitForSmsWorkers();
    // Rows with no answer skip the check, but seen still advances, so the next row compares
    // against the latest count.
    if (step.reshown) {
      EXPECT_EQ(popup->applied.size() > seen, *step.reshown);
    }
    seen = popup->applied.size();
    EXPECT_EQ(smsPasses.load(), step.smsPasses);
    EXPECT_EQ(hotKey->calls, step.hotKeyCalls);
  }
}

// A popup closed by the user comes back when the registered hot key handler fires, so the frame
// must have handed a handler to the hot key.
TEST_F(MainFrameTest, TheHotKeyShowsEveryPopup) {
  CMainFrame& frame = Frame();
  DueDocument();
  frame.OnTimer();
  Testing::FakePopup* popup = Fakes(popupFactory).Alive().begin()->second;
  popup->CloseByUser(AppFixture::kNow);
  ASSERT_FALSE(popup->IsVisible());
  ASSERT_TRUE(hotKey->handler);
  hotKey->handler();
  EXPECT_TRUE(popup->IsVisible());
}

// Each kind of engine event, even an ignored alarm with a default-built id, is followed by exactly
// one SMS pass, so the count rises by one per event.
TEST_F(MainFrameTest, EveryEngineEventHasAnSmsPassAfterIt) {
  CMainFrame& frame = Frame();
  frame.WaitForSmsWorkers();
  smsPasses = 0;
  const std::pair<const char*, std::function<void()>> events[] = {
      {"a document added", [&] { DueDocument(); }},
      {"reloaded", [&] { fixture.app().FireFilesReloaded(); }},
      {"changed", [&] { fixture.app().FireFileChanged(fixture / "due.cpd"); }},
      {"an alarm ignored", [&] { fixture.app().FireAlarmIgnored(AlarmId_t{}, false); }},
  };
  int expected = 0;
  for (const auto& [what, event] : events) {
    SCOPED_TRACE(what);
    event();
    frame.WaitForSmsWorkers();
    EXPECT_EQ(smsPasses.load(), ++expected);
  }
}

// With popups that throw, the tick, a reload and a settings change that refreshes alarms must each
// catch the failure inside the frame.
TEST_F(MainFrameTest, NothingEscapesTheTimerOrTheEngineCallbacks) {
  popupFactory = std::make_shared<ThrowingPopupFactory>();
  CMainFrame& frame = Frame();
  DueDocument();
  EXPECT_NO_THROW(frame.OnTimer());
  EXPECT_NO_THROW(fixture.app().FireFilesReloaded());
  EXPECT_NO_THROW(ChangeSettings([](SettingsCtx& s) { s.days_after += 1; }));
}

// ShutDown hides the tray icon, closes every popup and hides the window, while SMS threads from
// five refreshes may still be running.
TEST_F(MainFrameTest, ShutDownLeavesAsExitDoes) {
  CMainFrame& frame = Frame();
  DueDocument();
  frame.OnTimer();
  ASSERT_EQ(Fakes(popupFactory).Alive().size(), 1u);
  ASSERT_TRUE(frame.Tray().IconVisible());
  // Five refreshes in a row leave several SMS passes in flight for ShutDown and FinishDelivery to
  // deal with.
  for (int i = 0; i < 5; ++i) frame.RefreshAlarms();
  frame.ShutDown();
  EXPECT_FALSE(frame.Tray().IconVisible());
  EXPECT_TRUE(Fakes(popupFactory).Alive().empty());
  EXPECT_FALSE(frame.isVisible());
  // The waits come after: every SMS thread ends and is joined within the limits.
  EXPECT_TRUE(frame.FinishDelivery());
  const int passes = smsPasses.load();
  // No pass remains recorded once delivery is finished.
  EXPECT_EQ(frame.Delivery().SmsPasses().Count(), 0u);
  // Nothing starts after it: events and ticks of the end leave no thread behind.
  fixture.app().FireFilesReloaded();
  frame.OnTimer();
  EXPECT_EQ(smsPasses.load(), passes);
  EXPECT_TRUE(Fakes(popupFactory).Alive().empty());
}

TEST_F(MainFrameTest, TheLookIsAppliedAndStored) {
  // The registry lives in the fixture for this test, so the look survives the frame's reset.
  setenv("CORVANTI_REGISTRY_HKCU", (fixture / "registry").c_str(), 1);
  {
    CMainFrame& frame = Frame();
    EXPECT_EQ(frame.Look(), 32831);
    frame.ApplyLook(32826);
    // The lowest id gives the windows style and 32832 gives fusion; only the chosen look's menu
    // action stays checked.
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("windows"));
    frame.ApplyLook(32832);
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
    EXPECT_TRUE(frame.Action(32832)->isChecked());
    EXPECT_FALSE(frame.Action(32826)->isChecked());
  }
  // Dropping the frame and building a new one reads back the look that ApplyLook stored.
  frame.reset();
  EXPECT_EQ(Frame().Look(), 32832);
  unsetenv("CORVANTI_REGISTRY_HKCU");
}

// The e-mail hand-off against the real libPostvane.so and a real SMTP server.
class EmailHandOffTest : public MainFrameTest {
 protected:
  // Saves the SMTP account for the local test server before any frame exists.
  EmailHandOffTest() {
    Postvane::EmailSettingsCtx account;
    account.mail_from = L"alarms@example.com";
    account.smtp_server = L"127.0.0.1";
    account.port = server.port();
    account.user_name = L"alarm-user";
    account.password = L"alarm-password";
    Postvane::SaveSettingsFile(Platform::SettingsFolder() / "email_settings.xml", account);
  }

  // Builds a fired alarm whose id and subject are the given text, so each message can be matched
  // to its alarm. Its recipients mix two e-mail contacts with one phone number.
  static FiredAlarm Alarm(std::int32_t type, const std::wstring& subject, std::int64_t time = AppFixture::kNow) {
    FiredAlarm alarm;
    alarm.id.alarm_id = subject;
    alarm.time = time;
    alarm.type = type;
    alarm.name = L"Call the printer";
    alarm.subject = subject;
    alarm.body = L"The proofs are due at noon.";
    alarm.email_recipients = {{L"Anne Ader", L"anne@example.com"}, {L"Bob", L"bob@example.com"}};
    alarm.sms_recipients = {{L"Carl", L"+4915112345678"}};
    alarm.recipients = alarm.email_recipients;
    alarm.recipients.push_back(alarm.sms_recipients.front());
    return alarm;
  }

  // Decoded subjects of the messages the server has received so far, in the order the server lists
  // them.
  std::vector<std::string> Subjects() {
    std::vector<std::string> subjects;
    for (const auto& message : server.Messages()) subjects.push_back(message.get<std::string>("decoded.subject"));
    return subjects;
  }

  SmtpTestServer server{fixture / "smtp", SmtpTestServer::Options()};
};

// Of the types 0 to 4 and -1, only 1 and 3 reach the server. Each of those messages goes to both
// e-mail recipients by name and address, with the alarm's body.
TEST_F(EmailHandOffTest, OnlyMailedAlarmsGoOutToTheirEmailRecipients) {
  ASSERT_NE(server.port(), 0);
  CMainFrame& frame = Frame();
  FiredAlarmList due;
  for (std::int32_t type : {0, 1, 2, 3, 4, -1}) due.push_back(Alarm(type, L"Type " + std::to_wstring(type)));
  // Deliver is handed now and a point ten minutes earlier, and WaitForEmails is called before the
  // server is asked for messages.
  frame.Delivery().Deliver(due, AppFixture::kNow, AppFixture::kNow - 600);
  frame.WaitForEmails();
  const auto messages = server.Messages();
  ASSERT_EQ(Subjects(), (std::vector<std::string>{"Type 1", "Type 3"}));
  for (const auto& message : messages) {
    SCOPED_TRACE(message.get<std::string>("decoded.subject"));
    // The phone number is never an address.
    EXPECT_EQ(Strings(message.get_child("rcpt_tos")), (std::vector<std::string>{"anne@example.com", "bob@example.com"}));
    std::vector<std::string> to;
    for (const auto& entry : message.get_child("decoded.to")) {
      to.push_back(entry.second.get<std::string>("name") + " <" + entry.second.get<std::string>("address") + ">");
    }
    EXPECT_EQ(to, (std::vector<std::string>{"Anne Ader <anne@example.com>", "Bob <bob@example.com>"}));
    EXPECT_EQ(message.get<std::string>("decoded.body"), "The proofs are due at noon.");
  }
}

TEST_F(EmailHandOffTest, TheSettingsBesideTheAlarmsSettingsDecide) {
  ASSERT_NE(server.port(), 0);
  // Vigilor's own copy lies beside alarms_settings.xml; Postvane always sends with
  // the account of its settings folder.
  const std::filesystem::path beside = fixture / "elsewhere";
  std::filesystem::create_directories(beside);
  // Moving the alarms settings path moves where the frame looks for its own e-mail settings file.
  alarmsSettingsPath = beside / "alarms_settings.xml";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool sent;
  };
  // A missing or malformed file still sends, as does one marked via_vigilor; only a file that sets
  // via_vigilor to false stops the mail.
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(beside / "email_settings.xml"); }, true},
      {"malformed", [&] { Tocsinet::Testing::WriteTextFile(beside / "email_settings.xml", "<boost_serialization><email"); }, true},
      {"via another program",
       [&] {
         Postvane::EmailSettingsCtx settings;
         settings.via_vigilor = false;
         Postvane::SaveSettingsFile(beside / "email_settings.xml", settings);
       },
       false},
      {"via Vigilor",
       [&] {
         Postvane::EmailSettingsCtx settings;
         settings.via_vigilor = true;
         Postvane::SaveSettingsFile(beside / "email_settings.xml", settings);
       },
       true},
  };
  CMainFrame& frame = Frame();
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    frame.Delivery().Deliver({Alarm(1, CPCommon::Utf8ToWide(c.what))}, AppFixture::kNow, AppFixture::kNow - 600);
    frame.WaitForEmails();
    // Subjects accumulate, so each case also checks that no earlier case sent late or twice.
    if (c.sent) expected.push_back(c.what);
    EXPECT_EQ(Subjects(), expected);
  }
}

// The alarms are listed newest first, ten seconds apart, and alternate between types 1 and 3. The
// mail must follow due time, so Alarm 5, due 50 seconds before now, goes first.
TEST_F(EmailHandOffTest, MessagesGoOutInTheOrderTheAlarmsFellDue) {
  ASSERT_NE(server.port(), 0);
  CMainFrame& frame = Frame();
  FiredAlarmList due;
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; ++i) {
    due.push_back(Alarm(i % 2 == 0 ? 3 : 1, L"Alarm " + std::to_wstring(i), AppFixture::kNow - 10 * i));
    // Inserting at the front builds the reverse of the list order, which is the order by due time.
    expected.insert(expected.begin(), "Alarm " + std::to_string(i));
  }
  frame.Delivery().Deliver(due, AppFixture::kNow, AppFixture::kNow - 600);
  // At exit the messages handed off are sent within the limit, before the frame goes.
  frame.ShutDown();
  EXPECT_TRUE(frame.FinishDelivery());
  EXPECT_EQ(Subjects(), expected);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
