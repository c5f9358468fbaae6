#include "vigilor/alarm_delivery.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "common/guid.h"
#include "common/module_handle.h"
#include "common/text_conversion.h"
#include "platform/known_folders.h"
#include "postvane/iemail_manager.h"
#include "postvane/settings/email_man_exception.h"
#include "postvane/settings/settings_files.h"
#include "postvane/tests/smtp_test_server.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_document.h"
#include "vigilor/mailed_alarms_file.h"
#include "vigilor/tests/test_support.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {
namespace {

namespace Sample = SampleDocuments;
using Postvane::Testing::SmtpTestServer;
using Postvane::Testing::Strings;

constexpr std::int64_t kNow = 1781000000;

CPCommon::Guid Numbered(std::uint32_t number, std::uint16_t kind) { return CPCommon::Guid{number, kind, 0, {}}; }

// The built libPostvane.so, as the program binds it; kept loaded for the whole test
// process, since a send may still run in it when a test ends.
Postvane::IEmailManager& Postvane() {
  static CPCommon::ModuleHandle* module = [] {
    auto* loaded = new CPCommon::ModuleHandle;
    loaded->Load(L"libPostvane.so");
    return loaded;
  }();
  return *module->ResolveAs<Postvane::GetEmailManagerFunction>("GetEmailManager")();
}

class AlarmDeliveryTest : public testing::Test {
 protected:
  AlarmDeliveryTest() {
    Testing::UseFolderAsHome(home.path());
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    std::filesystem::create_directories(Platform::SettingsFolder());
    CTocsinetApp::Environment environment;
    environment.settingsPath = [this] { return home / "alarms_settings.xml"; };
    environment.clock = [] { return kNow; };
    app = std::make_unique<CTocsinetApp>(environment);
  }

  void UseAccount(int port, const std::wstring& password = L"alarm-password") {
    Postvane::EmailSettingsCtx account;
    account.mail_from = L"alarms@example.com";
    account.smtp_server = L"127.0.0.1";
    account.port = port;
    account.user_name = L"alarm-user";
    account.password = password;
    Postvane::SaveSettingsFile(Platform::SettingsFolder() / "email_settings.xml", account);
  }

  // A delivery as the program makes it at its start, with the list of mailed alarms
  // beside the settings.
  std::unique_ptr<AlarmDelivery> Start() {
    return std::make_unique<AlarmDelivery>(AlarmDeliveryServices{
        .sendMail = [](const Postvane::EmailMessage& message) { Postvane().SendMail(message); },
        .emailSettingsFile = home / "email_settings.xml",
        .smsPass = [](const SmsWorkers::StopRequested&) {},
        .mailedAlarmsFile = MailedList(),
        .report =
            [this](const std::string& line) {
              std::lock_guard guard(reportLock);
              said.push_back(line);
            },
        .firstRetry = std::chrono::seconds(30),
        .steadyClock = [this] { return steadyNow; },
    });
  }

  // A delivery that hands each mail to sendMail in place of Postvane, with the list
  // of mailed alarms at mailedAlarmsFile (none when empty) and its lines to report
  // (standard error when empty).
  std::unique_ptr<AlarmDelivery> StartHandingTo(AlarmEmailQueue::Sender sendMail,
                                                 const std::filesystem::path& mailedAlarmsFile,
                                                 std::function<void(const std::string&)> report = {}) {
    return std::make_unique<AlarmDelivery>(AlarmDeliveryServices{
        .sendMail = std::move(sendMail),
        .emailSettingsFile = home / "email_settings.xml",
        .smsPass = [](const SmsWorkers::StopRequested&) {},
        .mailedAlarmsFile = mailedAlarmsFile,
        .report = std::move(report),
        .firstRetry = std::chrono::seconds(30),
        .steadyClock = {},
    });
  }

  // The application object made again with its clock reading now from here on.
  void UseClock(const std::int64_t& now) {
    CTocsinetApp::Environment environment;
    environment.settingsPath = [this] { return home / "alarms_settings.xml"; };
    environment.clock = [&now] { return now; };
    app.reset();
    app = std::make_unique<CTocsinetApp>(environment);
  }

  AlarmDelivery& Delivery() {
    if (!delivery) delivery = Start();
    return *delivery;
  }

  // The program ends as a quit ends it, and starts again.
  void QuitAndStart() {
    if (delivery) {
      EXPECT_TRUE(delivery->Finish());
    }
    delivery = Start();
  }

  std::filesystem::path MailedList() const { return MailedAlarmsFile::Beside(home / "alarms_settings.xml"); }

  std::vector<std::string> Said() {
    std::lock_guard guard(reportLock);
    return said;
  }

  // A document of one task holding the alarms.
  void Load(const std::string& name, const std::vector<Sample::Alarm>& alarms,
            const Sample::AddressBook& book = {}) {
    Sample::SampleDocument document;
    document.address_book = book;
    Sample::Project project;
    project.id = Numbered(1, 1);
    Sample::Task task;
    task.id = Numbered(1, 2);
    task.name.text = L"Task";
    task.alarms = alarms;
    project.subtasks.push_back(task);
    document.projects.push_back(project);
    const std::filesystem::path path = home / name;
    Sample::DocumentWriter().Write(path, document);
    app->GetAlarmsManager()->FileSaved(path);
  }

  static Sample::Alarm MailedAlarm(std::uint32_t number, std::int64_t time, std::int32_t type = 1) {
    Sample::Alarm alarm;
    alarm.id = Numbered(number, 3);
    alarm.name = L"Alarm " + std::to_wstring(number);
    alarm.alarm_time = time;
    alarm.alarm_type = type;
    alarm.alarm_subject = L"Subject " + std::to_wstring(number);
    alarm.alarm_body = L"Body";
    alarm.manual_subscribers = {{L"Ann", L"+15550199", L"ann" + std::to_wstring(number) + L"@example.org"}};
    return alarm;
  }

  std::vector<std::string> Subjects(const SmtpTestServer& server) {
    std::vector<std::string> subjects;
    for (const auto& message : server.Messages()) subjects.push_back(message.get<std::string>("decoded.subject"));
    return subjects;
  }

  Testing::TempFolder home;
  std::unique_ptr<CTocsinetApp> app;
  std::mutex reportLock;
  std::vector<std::string> said;
  std::unique_ptr<AlarmDelivery> delivery;
  // The clock of the tries again; a test moves it.
  std::chrono::steady_clock::time_point steadyNow{std::chrono::hours(1000)};
};

// More due e-mail alarms than popups can be made for (more than 11 visible): every
// one is mailed once, in the order the alarms fell due, and only once however many
// refreshes follow.
TEST_F(AlarmDeliveryTest, EveryDueEmailAlarmIsMailedOnceInTheOrderItFellDue) {
  SmtpTestServer server(home / "smtp", SmtpTestServer::Options());
  ASSERT_NE(server.port(), 0);
  UseAccount(server.port());
  std::vector<Sample::Alarm> alarms;
  std::vector<std::string> expected;
  // Numbered against their times: the order is the times', not the ids'.
  for (std::uint32_t number = 1; number <= 30; ++number) {
    alarms.push_back(MailedAlarm(number, kNow - 10 * static_cast<std::int64_t>(number), number % 3 == 0 ? 3 : 1));
  }
  for (std::uint32_t number = 30; number >= 1; --number) expected.push_back("Subject " + std::to_string(number));
  // Not mailed: a popup-only alarm, an SMS alarm, one far ahead, one ignored.
  alarms.push_back(MailedAlarm(41, kNow - 5, 0));
  alarms.push_back(MailedAlarm(42, kNow - 5, 2));
  alarms.push_back(MailedAlarm(43, kNow + 400 * 86400, 1));
  alarms.push_back(MailedAlarm(44, kNow - 5, 1));
  Load("many.cpd", alarms);
  FiredAlarmList all;
  app->GetAlarmsManager()->CollectAlarmsInWindow(home / "many.cpd", 0, kNow + 500 * 86400, all);
  for (const FiredAlarm& alarm : all) {
    if (alarm.name == L"Alarm 44") app->GetAlarmsManager()->SetIgnored(alarm.id, true);
  }

  for (int refresh = 0; refresh < 3; ++refresh) Delivery().Refresh();
  Delivery().WaitForEmails();
  EXPECT_EQ(Subjects(server), expected);
  EXPECT_TRUE(said.empty()) << said.front();
}

TEST_F(AlarmDeliveryTest, AnAlarmThatFallsDueAgainIsMailedAgain) {
  struct Step {
    const char* what;
    std::int64_t time;
    bool mailed;
  };
  const Step steps[] = {
      {"due", kNow - 60, true},
      {"still due", kNow - 60, false},
      {"moved ahead", kNow + 400 * 86400, false},
      {"due again", kNow - 30, true},
      {"its time changed while due", kNow - 20, true},
  };
  std::vector<Postvane::EmailMessage> sent;
  const std::unique_ptr<AlarmDelivery> delivered = StartHandingTo([&](const Postvane::EmailMessage& message) { sent.push_back(message); }, {});
  AlarmDelivery& local = *delivered;
  std::size_t before = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Load("plan.cpd", {MailedAlarm(1, step.time)});
    local.Refresh();
    local.WaitForEmails();
    EXPECT_EQ(sent.size() - before, step.mailed ? 1u : 0u);
    before = sent.size();
  }
}

// An address-book group among the recipients mails its members, after the persons
// named directly, each once.
TEST_F(AlarmDeliveryTest, AGroupRecipientMailsAndTextsItsMembersOnceEach) {
  SmtpTestServer server(home / "smtp", SmtpTestServer::Options());
  ASSERT_NE(server.port(), 0);
  UseAccount(server.port());
  const CPCommon::Guid ann = Numbered(1, 7), bob = Numbered(2, 7), cat = Numbered(3, 7);
  const CPCommon::Guid team = Numbered(1, 8), again = Numbered(2, 8);
  Sample::AddressBook book;
  book.subscribers_list = {{ann, L"Ann", L"+101", L"ann@example.org"},
                           {bob, L"Bob", L"+102", L"bob@example.org"},
                           {cat, L"Cat", L"+103", L"cat@example.org"}};
  book.group_list = {{team, L"Team", {cat, ann, bob}}, {again, L"Again", {bob, ann}}};
  Sample::Alarm alarm = MailedAlarm(1, kNow - 60, 3);
  alarm.manual_subscribers.clear();
  alarm.subscriber_type = Sample::kSubscriberTypeAddressBook;
  alarm.alarm_subscribers = {team, bob, again};
  Load("team.cpd", {alarm}, book);

  Delivery().Refresh();
  Delivery().WaitForEmails();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Strings(messages[0].get_child("rcpt_tos")),
            (std::vector<std::string>{"bob@example.org", "cat@example.org", "ann@example.org"}));
  // The SMS side texts the same people, once each.
  FiredAlarmList texted;
  ASSERT_TRUE(app->GetAlarmsManager()->CollectSmsAlarms(home / "team.cpd", texted));
  std::vector<std::wstring> phones;
  for (const FiredAlarm& one : texted) {
    for (const auto& [name, phone] : one.sms_recipients) phones.push_back(phone);
  }
  EXPECT_EQ(phones, (std::vector<std::wstring>{L"+102", L"+103", L"+101"}));
}

// What the user reads when a mail did not go: the alarm, how many recipients, the
// reason; the account's password never, even where the reason would hold it.
TEST_F(AlarmDeliveryTest, AFailedSendIsSaidWithItsReasonAndNoPassword) {
  SmtpTestServer::Options refusing;
  refusing.password = "RCPT";  // a word of the server's refusal
  refusing.refuseRecipientsWith = "refused";
  SmtpTestServer server(home / "smtp", refusing);
  ASSERT_NE(server.port(), 0);
  struct Case {
    const char* what;
    int port;
    std::vector<std::string> reasons;  // parts of what is said
  };
  const Case cases[] = {
      {"every recipient refused",
       server.port(),
       {"refused@example.org (550 5.1.1 Mailbox unavailable)", "refused2@example.org (550 5.1.1 Mailbox unavailable)"}},
      {"a port nobody listens on", Postvane::Testing::ClosedPort(), {"onnect"}},
  };
  std::uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    said.clear();
    UseAccount(c.port, L"RCPT");
    Sample::Alarm alarm = MailedAlarm(++number, kNow - 60);
    alarm.manual_subscribers = {{L"R", L"", L"refused@example.org"}, {L"S", L"", L"refused2@example.org"}};
    Load("failing" + std::to_string(number) + ".cpd", {alarm});
    Delivery().Refresh();
    Delivery().WaitForEmails();
    ASSERT_EQ(said.size(), 1u);
    const std::string prefix = "vigilor: alarm \"Alarm " + std::to_string(number) +
                               "\": the mail to 2 recipients was not sent: ";
    EXPECT_EQ(said[0].substr(0, prefix.size()), prefix) << said[0];
    for (const std::string& part : c.reasons) EXPECT_NE(said[0].find(part), std::string::npos) << said[0];
    EXPECT_EQ(said[0].find("RCPT"), std::string::npos) << said[0];
  }
}

// The exit waits for hanging mail no longer than its limit in all, and says which
// mails were not sent.
TEST_F(AlarmDeliveryTest, FinishIsBoundedInAllAndSaysWhatWasNotSent) {
  auto open = std::make_shared<bool>(false);
  auto sending = std::make_shared<bool>(false);
  auto lock = std::make_shared<std::mutex>();
  auto changed = std::make_shared<std::condition_variable>();
  std::vector<std::string> lines;
  {
    AlarmDelivery local(AlarmDeliveryServices{
        // As a server that never answers holds each exchange until the sender's limit.
        .sendMail =
            [open, sending, lock, changed](const Postvane::EmailMessage&) {
              std::unique_lock guard(*lock);
              *sending = true;
              changed->notify_all();
              changed->wait(guard, [&] { return *open; });
            },
        .emailSettingsFile = home / "email_settings.xml",
        .smsPass = [](const SmsWorkers::StopRequested&) {},
        .mailedAlarmsFile = {},
        .report = [&](const std::string& line) { lines.push_back(line); },
        .firstRetry = std::chrono::seconds(30),
        .steadyClock = {},
    });
    Load("hang.cpd", {MailedAlarm(1, kNow - 30), MailedAlarm(2, kNow - 20), MailedAlarm(3, kNow - 10)});
    local.Refresh();
    {
      std::unique_lock guard(*lock);
      changed->wait(guard, [&] { return *sending; });
    }
    EXPECT_FALSE(local.Finish(std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
  }
  // The one in its exchange may still go out; the others were never tried.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "vigilor: alarm \"Alarm 1\": the mail to 1 recipient was still being sent when the program "
                       "ended; it may still go out",
                       "vigilor: alarm \"Alarm 2\": the mail to 1 recipient was not sent: the program ended before it went out",
                       "vigilor: alarm \"Alarm 3\": the mail to 1 recipient was not sent: the program ended before it went out",
                   }));
  {
    std::lock_guard guard(*lock);
    *open = true;
  }
  changed->notify_all();
}


// A quit and a start, then a start after a crash (the ended program never wrote
// anything at its end), all inside the window: every due alarm is mailed once in
// all. A mail that failed is not listed, so each start tries it again.
TEST_F(AlarmDeliveryTest, EachDueAlarmIsMailedOnceAcrossAQuitAndACrash) {
  SmtpTestServer::Options refusing;
  refusing.refuseRecipientsWith = "refused";
  SmtpTestServer server(home / "smtp", refusing);
  ASSERT_NE(server.port(), 0);
  UseAccount(server.port());
  Sample::Alarm failing = MailedAlarm(9, kNow - 5);
  failing.manual_subscribers = {{L"R", L"", L"nobody@refused.example.org"}};
  Load("plan.cpd", {MailedAlarm(1, kNow - 30), MailedAlarm(2, kNow - 20, 3), MailedAlarm(3, kNow - 10), failing});
  const std::vector<std::string> firstThree = {"Subject 1", "Subject 2", "Subject 3"};
  const auto failures = [this] {
    std::size_t count = 0;
    for (const std::string& line : Said()) count += line.find("\"Alarm 9\"") != std::string::npos;
    return count;
  };

  Delivery().Refresh();
  Delivery().WaitForEmails();
  EXPECT_EQ(Subjects(server), firstThree);
  EXPECT_EQ(failures(), 1u);

  QuitAndStart();
  Delivery().Refresh();
  Delivery().WaitForEmails();
  EXPECT_EQ(Subjects(server), firstThree);
  EXPECT_EQ(failures(), 2u);

  // A crash: the running one is left as it is, and a new start reads what it wrote.
  std::unique_ptr<AlarmDelivery> afterCrash = Start();
  Load("plan.cpd",
       {MailedAlarm(1, kNow - 30), MailedAlarm(2, kNow - 20, 3), MailedAlarm(3, kNow - 10), MailedAlarm(4, kNow - 1)});
  afterCrash->Refresh();
  afterCrash->WaitForEmails();
  EXPECT_EQ(Subjects(server), (std::vector<std::string>{"Subject 1", "Subject 2", "Subject 3", "Subject 4"}));
  EXPECT_EQ(failures(), 2u);
  EXPECT_TRUE(std::filesystem::exists(MailedList()));
}

// Across starts, an alarm is listed for the time it was mailed for: a new time mails
// it again, and the entry of the old time goes once its document has been read
// without it, so coming back to the old time mails again as well.
TEST_F(AlarmDeliveryTest, AnAlarmWhoseTimeChangedIsMailedAgainAfterAStart) {
  struct Step {
    const char* what;
    std::int64_t time;
    bool mailed;
  };
  const Step steps[] = {
      {"due", kNow - 60, true},
      {"the same after a start", kNow - 60, false},
      {"its time changed", kNow - 30, true},
      {"back to the first time", kNow - 60, true},
      {"moved ahead", kNow + 400 * 86400, false},
      {"due again at the first time", kNow - 60, true},
  };
  std::vector<Postvane::EmailMessage> sent;
  std::unique_ptr<AlarmDelivery> run;
  std::size_t before = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (run) {
      EXPECT_TRUE(run->Finish());
    }
    run = StartHandingTo([&](const Postvane::EmailMessage& message) { sent.push_back(message); }, MailedList());
    Load("plan.cpd", {MailedAlarm(1, step.time)});
    run->Refresh();
    run->WaitForEmails();
    EXPECT_EQ(sent.size() - before, step.mailed ? 1u : 0u);
    before = sent.size();
  }
}

// An entry waits while its document is not read (gone for now), and goes once its
// time has left the window: the file does not grow with old alarms.
TEST_F(AlarmDeliveryTest, AnEntryStaysWhileItsDocumentIsAwayAndGoesWhenItsTimeLeavesTheWindow) {
  std::vector<Postvane::EmailMessage> sent;
  std::int64_t now = kNow;
  UseClock(now);
  const auto run = [&] {
    return StartHandingTo([&](const Postvane::EmailMessage& message) { sent.push_back(message); }, MailedList());
  };
  const auto listed = [this] { return MailedAlarmsFile::Read(MailedList(), {}).size(); };
  Load("plan.cpd", {MailedAlarm(1, kNow - 60)});
  run()->Refresh();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(listed(), 1u);

  const std::filesystem::path away = home / "away.cpd";
  std::filesystem::rename(home / "plan.cpd", away);
  app->GetAlarmsManager()->RemoveFile(home / "plan.cpd");
  run()->Refresh();
  EXPECT_EQ(listed(), 1u);

  std::filesystem::rename(away, home / "plan.cpd");
  app->GetAlarmsManager()->FileSaved(home / "plan.cpd");
  run()->Refresh();
  EXPECT_EQ(sent.size(), 1u);

  app->GetAlarmsManager()->RemoveFile(home / "plan.cpd");
  now = kNow + 400 * 86400;
  run()->Refresh();
  EXPECT_EQ(listed(), 0u);
}

// A damaged list counts for none: kept aside as .bad, said once, and every due alarm
// is mailed (a second mail rather than none), then listed again.
TEST_F(AlarmDeliveryTest, ADamagedListIsKeptAsBadSaidOnceAndReadAsEmpty) {
  SmtpTestServer server(home / "smtp", SmtpTestServer::Options());
  ASSERT_NE(server.port(), 0);
  UseAccount(server.port());
  Load("plan.cpd", {MailedAlarm(1, kNow - 30), MailedAlarm(2, kNow - 20)});
  Delivery().Refresh();
  Delivery().WaitForEmails();
  ASSERT_TRUE(Delivery().Finish());
  delivery.reset();
  // Cut inside its first part: the file counts for none (a last part cut short alone
  // is left out alone, see MailedAlarmsFileTest).
  std::string damaged = Testing::ReadTextFile(MailedList());
  damaged.resize(damaged.size() / 4);
  Testing::WriteTextFile(MailedList(), damaged);

  Delivery().Refresh();
  Delivery().WaitForEmails();
  EXPECT_EQ(Subjects(server), (std::vector<std::string>{"Subject 1", "Subject 2", "Subject 1", "Subject 2"}));
  const std::vector<std::string> lines = Said();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("vigilor: the list of mailed alarms " + MailedList().string() + " is damaged", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("kept as " + MailedList().string() + ".bad"), std::string::npos) << lines[0];
  EXPECT_EQ(Testing::ReadTextFile(MailedAlarmsFile::BadFilePath(MailedList())), damaged);

  QuitAndStart();
  Delivery().Refresh();
  Delivery().WaitForEmails();
  EXPECT_EQ(Subjects(server).size(), 4u);
  EXPECT_EQ(Said().size(), 1u);
}

// Standard error of this process, kept in a file while the object lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(descriptor, STDERR_FILENO);
    close(descriptor);
  }
  ~StandardErrorCapture() { Stop(); }
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return Testing::ReadTextFile(file_);
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

// The server refuses one recipient: the others get the mail, nothing says it was not
// sent, the refused address is named on standard error, and the alarm is listed.
TEST_F(AlarmDeliveryTest, OneRefusedRecipientLosesNoMailForTheOthersAndIsNamed) {
  SmtpTestServer::Options refusing;
  refusing.refuseRecipientsWith = "refused";
  SmtpTestServer server(home / "smtp", refusing);
  ASSERT_NE(server.port(), 0);
  UseAccount(server.port());
  Sample::Alarm alarm = MailedAlarm(1, kNow - 60);
  alarm.manual_subscribers = {{L"R", L"", L"nobody@refused.example.org"}, {L"Ann", L"", L"ann@example.org"}};
  Load("plan.cpd", {alarm});
  StandardErrorCapture captured(home / "stderr.txt");
  Delivery().Refresh();
  Delivery().WaitForEmails();
  const std::string errors = captured.Stop();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Strings(messages[0].get_child("rcpt_tos")), std::vector<std::string>{"ann@example.org"});
  EXPECT_TRUE(Said().empty()) << Said().front();
  EXPECT_EQ(errors,
            "postvane: alarm \"Alarm 1\": the mail \"Subject 1\" went to 1 of 2 recipients: the server refused "
            "nobody@refused.example.org (550 5.1.1 Mailbox unavailable)\n");
  EXPECT_EQ(MailedAlarmsFile::Read(MailedList(), {}).size(), 1u);
}

// Two alarms of one task with one subject, each with a recipient the server refuses:
// each line names its alarm, as the lines of a mail that did not go do.
TEST_F(AlarmDeliveryTest, TheLinesOfRefusedRecipientsTellTwoAlarmsWithOneSubjectApart) {
  SmtpTestServer::Options refusing;
  refusing.refuseRecipientsWith = "refused";
  SmtpTestServer server(home / "smtp", refusing);
  ASSERT_NE(server.port(), 0);
  UseAccount(server.port());
  std::vector<Sample::Alarm> alarms = {MailedAlarm(1, kNow - 60), MailedAlarm(2, kNow - 30)};
  for (Sample::Alarm& alarm : alarms) {
    alarm.alarm_subject = L"Proofs";
    alarm.manual_subscribers.push_back({L"R", L"", L"nobody@refused.example.org"});
  }
  Load("plan.cpd", alarms);
  StandardErrorCapture captured(home / "stderr.txt");
  Delivery().Refresh();
  Delivery().WaitForEmails();
  const std::string errors = captured.Stop();
  EXPECT_EQ(server.Messages().size(), 2u);
  const std::string refused =
      "\": the mail \"Proofs\" went to 1 of 2 recipients: the server refused nobody@refused.example.org (550 5.1.1 "
      "Mailbox unavailable)\n";
  // In the order the alarms fell due, one mail after the other.
  EXPECT_EQ(errors, "postvane: alarm \"Alarm 1" + refused + "postvane: alarm \"Alarm 2" + refused);
}

// A server that holds the mail past the end's wait: the end does not call it "not
// sent"; when the server takes it after all, it is listed, so a start does not mail
// it again.
TEST_F(AlarmDeliveryTest, AMailHeldPastTheEndIsNotSaidNotSentAndIsListedOnceItGoes) {
  SmtpTestServer::Options holding;
  const std::filesystem::path release = home / "release";
  holding.holdDataUntil = release;
  SmtpTestServer server(home / "smtp", holding);
  ASSERT_NE(server.port(), 0);
  UseAccount(server.port());
  Load("plan.cpd", {MailedAlarm(1, kNow - 60)});
  Delivery().Refresh();
  // The exchange has begun: the login comes before the data that the server holds.
  for (int tick = 0; tick < 600 && server.AuthAttempts().empty(); ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(server.AuthAttempts().empty());
  EXPECT_FALSE(Delivery().Finish(std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
  EXPECT_EQ(Said(), std::vector<std::string>{"vigilor: alarm \"Alarm 1\": the mail to 1 recipient was still being "
                                             "sent when the program ended; it may still go out"});
  // The server takes it after all; it is listed soon after.
  Testing::WriteTextFile(release, "");
  bool listed = false;
  for (int tick = 0; tick < 1200 && !listed; ++tick) {
    listed = !MailedAlarmsFile::Read(MailedList(), {}).empty();
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(Subjects(server), std::vector<std::string>{"Subject 1"});
  EXPECT_EQ(Said().size(), 1u);

  QuitAndStart();
  Delivery().Refresh();
  Delivery().WaitForEmails();
  EXPECT_EQ(Subjects(server), std::vector<std::string>{"Subject 1"});
}

// A due mailed alarm as the engine hands it out, of the document plan.cpd.
FiredAlarm DueAlarm(std::uint32_t number, std::int64_t time) {
  FiredAlarm alarm;
  alarm.time = time;
  alarm.name = L"Alarm " + std::to_wstring(number);
  alarm.id = AlarmId_t{L"/plan.cpd", L"{task}", L"{alarm " + std::to_wstring(number) + L"}", L"{project}"};
  alarm.type = 1;
  alarm.subject = L"Subject " + std::to_wstring(number);
  alarm.email_recipients = {{L"Ann", L"ann@example.org"}};
  alarm.recipients = alarm.email_recipients;
  return alarm;
}

// A mail listed while the refresh collected its document's alarms is missing from
// what was collected; its alarm is still due, so its entry stays and it is not
// mailed again.
TEST_F(AlarmDeliveryTest, AnEntryListedWhileItsDocumentWasCollectedStaysWhileItsAlarmIsDue) {
  std::vector<std::wstring> sent;
  const std::unique_ptr<AlarmDelivery> delivery = StartHandingTo(
      [&](const Postvane::EmailMessage& message) { sent.push_back(message.subject); }, MailedList());
  const FiredAlarm alarm = DueAlarm(1, kNow - 60);
  delivery->Deliver({alarm}, kNow, kNow - 600);
  delivery->WaitForEmails();
  ASSERT_EQ(sent, std::vector<std::wstring>{L"Subject 1"});
  delivery->Deliver({alarm}, kNow, kNow - 600, {{alarm.id.file_name, {}}});
  delivery->Deliver({alarm}, kNow, kNow - 600);
  delivery->WaitForEmails();
  EXPECT_EQ(sent, std::vector<std::wstring>{L"Subject 1"});
  EXPECT_EQ(MailedAlarmsFile::Read(MailedList(), {}).size(), 1u);
}

// A sender that fails as told, and the clock of the tries again, for a delivery
// without a list.
class RetryTest : public AlarmDeliveryTest {
 protected:
  std::unique_ptr<AlarmDelivery> Local() {
    return std::make_unique<AlarmDelivery>(AlarmDeliveryServices{
        .sendMail =
            [this](const Postvane::EmailMessage& message) {
              tries.push_back(std::chrono::duration_cast<std::chrono::seconds>(steadyNow - started).count());
              if (failures.empty()) {
                sentSubjects.push_back(message.subject);
                return;
              }
              const bool lasting = failures.front();
              failures.erase(failures.begin());
              throw Postvane::EmailManException(8, lasting ? L"550 refused" : L"Couldn't connect to server", lasting);
            },
        .emailSettingsFile = home / "email_settings.xml",
        .smsPass = [](const SmsWorkers::StopRequested&) {},
        .mailedAlarmsFile = {},
        .report = [this](const std::string& line) { lines.push_back(line); },
        .firstRetry = std::chrono::seconds(30),
        .steadyClock = [this] { return steadyNow; },
    });
  }

  // Deliver at each tick of ten seconds up to last, the alarm due while due says.
  void RunUntil(AlarmDelivery& local, int last, const std::function<bool(int second)>& due) {
    for (; second <= last; second += 10) {
      steadyNow = started + std::chrono::seconds(second);
      local.Deliver(due(second) ? FiredAlarmList{DueAlarm(1, kNow - 60)} : FiredAlarmList{}, kNow, kNow - 600);
      local.WaitForEmails();
    }
  }

  const std::chrono::steady_clock::time_point started = steadyNow;
  int second = 0;
  // One entry for each try: true for a refusal that will not pass.
  std::vector<bool> failures;
  std::vector<std::int64_t> tries;
  std::vector<std::wstring> sentSubjects;
  std::vector<std::string> lines;
};

const std::string kMailOfAlarm1 = "vigilor: alarm \"Alarm 1\": the mail to 1 recipient";

// No connection five times: tried again after 30 s, then at doubling waits up to
// five minutes, on the refreshes; the first failure and the late success are said,
// the tries between them not.
TEST_F(RetryTest, AMailThatMayPassIsTriedAgainAtDoublingWaitsUpToFiveMinutes) {
  failures = {false, false, false, false, false};
  std::unique_ptr<AlarmDelivery> local = Local();
  RunUntil(*local, 1500, [](int) { return true; });
  EXPECT_EQ(tries, (std::vector<std::int64_t>{0, 30, 90, 210, 450, 750}));
  EXPECT_EQ(sentSubjects, std::vector<std::wstring>{L"Subject 1"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kMailOfAlarm1 + " was not sent: Couldn't connect to server; it is tried again while the alarm "
                                       "is due",
                       kMailOfAlarm1 + " was sent at try 6",
                   }));
}

// The tries end with the alarm, with the program, or with a refusal that will not
// pass; each end is said once.
TEST_F(RetryTest, TheTriesEndWhenTheAlarmIsNoLongerDueTheProgramEndsOrTheRefusalIsFinal) {
  const std::string firstFailure =
      kMailOfAlarm1 + " was not sent: Couldn't connect to server; it is tried again while the alarm is due";
  const struct {
    const char* what;
    std::vector<bool> failures;
    std::function<bool(int)> due;
    bool finish;
    std::vector<std::int64_t> tries;
    std::vector<std::string> lines;
  } cases[] = {
      {"no longer due",
       {false, false, false},
       [](int at) { return at < 100; },
       false,
       {0, 30, 90},
       {firstFailure,
        kMailOfAlarm1 +
            " was not sent: Couldn't connect to server; no more tries (3 in all): the alarm is no longer due"}},
      {"the program ends",
       {false, false},
       [](int) { return true; },
       true,
       {0, 30},
       {firstFailure,
        kMailOfAlarm1 + " was not sent: Couldn't connect to server; no more tries (2 in all): the program ended"}},
      {"refused for good at the second try",
       {false, true},
       [](int) { return true; },
       false,
       {0, 30},
       {firstFailure,
        kMailOfAlarm1 + " was not sent: 550 refused; no more tries (2 in all): the refusal will not pass"}},
      {"refused for good at once",
       {true},
       [](int) { return true; },
       false,
       {0},
       {kMailOfAlarm1 + " was not sent: 550 refused"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    failures = c.failures;
    tries.clear();
    lines.clear();
    second = 0;
    std::unique_ptr<AlarmDelivery> local = Local();
    RunUntil(*local, c.finish ? 60 : 900, c.due);
    if (c.finish) {
      EXPECT_TRUE(local->Finish());
    }
    local.reset();
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(sentSubjects.empty());
  }
}

// Each try reads email_settings.xml again: settings that now leave the mail to
// another program end the tries, and that is said.
TEST_F(RetryTest, EachTryReadsTheEmailSettingsAgain) {
  failures = {false};
  std::unique_ptr<AlarmDelivery> local = Local();
  RunUntil(*local, 10, [](int) { return true; });
  Postvane::EmailSettingsCtx elsewhere;
  elsewhere.via_vigilor = false;
  Postvane::SaveSettingsFile(home / "email_settings.xml", elsewhere);
  RunUntil(*local, 300, [](int) { return true; });
  EXPECT_EQ(tries, std::vector<std::int64_t>{0});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kMailOfAlarm1 + " was not sent: Couldn't connect to server; it is tried again while the alarm "
                                       "is due",
                       kMailOfAlarm1 + " was not sent: Couldn't connect to server; no more tries (1 in all): the "
                                       "e-mail settings leave it to another program",
                   }));
}

// Through Postvane: with no server listening the mail waits, the account mended
// meanwhile reaches the next try, and the mail arrives once; a mail that the server
// refuses to every recipient with 550 is not tried again.
TEST_F(AlarmDeliveryTest, AMailWaitsForTheServerAndA550ToEveryRecipientIsNotTriedAgain) {
  UseAccount(Postvane::Testing::ClosedPort());
  Sample::Alarm refused = MailedAlarm(2, kNow - 50);
  refused.manual_subscribers = {{L"R", L"", L"a@refused.example.org"}, {L"S", L"", L"b@refused.example.org"}};
  Load("plan.cpd", {MailedAlarm(1, kNow - 60), refused});
  Delivery().Refresh();
  Delivery().WaitForEmails();
  ASSERT_EQ(Said().size(), 2u);

  SmtpTestServer::Options options;
  options.refuseRecipientsWith = "refused";
  SmtpTestServer server(home / "smtp", options);
  ASSERT_NE(server.port(), 0);
  UseAccount(server.port());
  steadyNow += std::chrono::seconds(29);
  Delivery().Refresh();
  Delivery().WaitForEmails();
  EXPECT_TRUE(server.AuthAttempts().empty());
  for (int tick = 0; tick < 60; ++tick) {
    steadyNow += std::chrono::seconds(10);
    Delivery().Refresh();
    Delivery().WaitForEmails();
  }
  EXPECT_EQ(Subjects(server), std::vector<std::string>{"Subject 1"});
  // One login for each mail's second try; none after.
  EXPECT_EQ(server.AuthAttempts().size(), 2u);
  const std::vector<std::string> lines = Said();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], kMailOfAlarm1 + " was sent at try 2");
  EXPECT_EQ(lines[3].rfind("vigilor: alarm \"Alarm 2\": the mail to 2 recipients was not sent: The server refused "
                           "every recipient: ",
                           0),
            0u)
      << lines[3];
  EXPECT_NE(lines[3].find("; no more tries (2 in all): the refusal will not pass"), std::string::npos) << lines[3];

  QuitAndStart();
  Delivery().Refresh();
  Delivery().WaitForEmails();
  EXPECT_EQ(Subjects(server), std::vector<std::string>{"Subject 1"});
}

// A window reaching a day ahead (days_before 1) shows alarms early; each is mailed
// only when its time has come.
TEST_F(AlarmDeliveryTest, AnAlarmAheadInTheWindowIsMailedWhenItsTimeComes) {
  std::int64_t now = kNow;
  UseClock(now);
  SettingsCtx settings = app->GetSettings();
  settings.days_before = 1;
  app->SetSettings(settings);
  std::vector<std::wstring> sent;
  const std::unique_ptr<AlarmDelivery> delivered = StartHandingTo([&](const Postvane::EmailMessage& message) { sent.push_back(message.subject); }, MailedList());
  AlarmDelivery& local = *delivered;
  Load("plan.cpd", {MailedAlarm(1, kNow + 3600), MailedAlarm(2, kNow + 10 * 3600)});
  const struct {
    std::int64_t now;
    std::vector<std::wstring> sent;
  } steps[] = {
      {kNow, {}},
      {kNow + 3599, {}},
      {kNow + 3600, {L"Subject 1"}},
      {kNow + 3610, {L"Subject 1"}},
      {kNow + 10 * 3600 - 1, {L"Subject 1"}},
      {kNow + 10 * 3600, {L"Subject 1", L"Subject 2"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now - kNow);
    now = step.now;
    local.Refresh();
    local.WaitForEmails();
    EXPECT_EQ(sent, step.sent);
  }
}

// The list keeps an entry while its document holds the alarm at that time, watched
// or not, and while the entry is less than a day behind the window, so neither a
// document removed and added again nor a step of the clock between runs mails an
// alarm twice.
TEST_F(AlarmDeliveryTest, AListedAlarmIsNotMailedAgainAfterARemovalOrAClockStep) {
  std::int64_t now = kNow;
  UseClock(now);
  std::vector<std::wstring> sent;
  std::unique_ptr<AlarmDelivery> run;
  const auto start = [&] {
    if (run) {
      EXPECT_TRUE(run->Finish());
    }
    run = StartHandingTo([&](const Postvane::EmailMessage& message) { sent.push_back(message.subject); }, MailedList());
  };
  const std::filesystem::path plan = home / "plan.cpd";
  const struct {
    const char* what;
    std::function<void()> change;
    bool restart;
    std::int64_t now;
    std::vector<std::wstring> sent;
    std::size_t listed;
  } steps[] = {
      {"due", [&] { Load("plan.cpd", {MailedAlarm(1, kNow - 60)}); }, true, kNow, {L"Subject 1"}, 1},
      {"removed", [&] { app->GetAlarmsManager()->RemoveFile(plan); }, false, kNow, {L"Subject 1"}, 1},
      {"added back", [&] { app->GetAlarmsManager()->FileSaved(plan); }, false, kNow, {L"Subject 1"}, 1},
      {"a start two minutes back", [] {}, true, kNow - 120, {L"Subject 1"}, 1},
      {"its time again", [] {}, false, kNow, {L"Subject 1"}, 1},
      {"half an hour forward",
       [&] { Load("plan.cpd", {MailedAlarm(1, kNow - 60), MailedAlarm(2, kNow + 1700)}); },
       false, kNow + 1800, {L"Subject 1", L"Subject 2"}, 2},
      {"a start back again", [] {}, true, kNow, {L"Subject 1", L"Subject 2"}, 2},
      {"forward again", [] {}, false, kNow + 1800, {L"Subject 1", L"Subject 2"}, 2},
      {"away, a start within a day", [&] { app->GetAlarmsManager()->RemoveFile(plan); }, true, kNow + 86400,
       {L"Subject 1", L"Subject 2"}, 2},
      {"a start more than a day behind the first", [] {}, true, kNow + 86400 + 700, {L"Subject 1", L"Subject 2"}, 1},
      {"its time changed", [&] { Load("plan.cpd", {MailedAlarm(2, kNow + 1750)}); }, false, kNow + 86400 + 700,
       {L"Subject 1", L"Subject 2"}, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    now = step.now;
    if (step.restart || !run) start();
    step.change();
    run->Refresh();
    run->WaitForEmails();
    EXPECT_EQ(sent, step.sent);
    EXPECT_EQ(run->Listed().size(), step.listed);
  }
  // The file loses the entries that went in a run at the next start's first refresh,
  // which writes it whole.
  EXPECT_EQ(MailedAlarmsFile::Read(MailedList(), {}).size(), 1u);
  start();
  run->Refresh();
  EXPECT_TRUE(run->Finish());
  run.reset();
  EXPECT_EQ(MailedAlarmsFile::Read(MailedList(), {}).size(), 0u);
}

// A list filled to its bound: the start keeps the newest that leave room, says so
// once, the mails of the run are added within the bound, and all of it reads back.
// A list whose last part a kill cut short is written whole at the first refresh, so
// that the next mail's part is not added behind the broken one, which would make the
// whole list damaged at the start after.
TEST_F(AlarmDeliveryTest, AListEndingInAPartCutShortIsWrittenWholeBeforeItIsAddedTo) {
  std::vector<std::wstring> sent;
  const auto run = [&] {
    const std::unique_ptr<AlarmDelivery> delivery = StartHandingTo(
        [&](const Postvane::EmailMessage& message) { sent.push_back(message.subject); }, MailedList(),
        [this](const std::string& line) { said.push_back(line); });
    delivery->Refresh();
    delivery->WaitForEmails();
    EXPECT_TRUE(delivery->Finish());
  };
  Load("plan.cpd", {MailedAlarm(1, kNow - 30), MailedAlarm(2, kNow - 20)});
  run();
  ASSERT_EQ(sent, (std::vector<std::wstring>{L"Subject 1", L"Subject 2"}));
  // The list whole with the first mail, then the second mail's part, cut short.
  const std::string text = Testing::ReadTextFile(MailedList());
  Testing::WriteTextFile(MailedList(), text.substr(0, text.size() - 40));

  sent.clear();
  run();
  EXPECT_EQ(sent, std::vector<std::wstring>{L"Subject 2"}) << "the entry cut short is mailed again, alone";
  sent.clear();
  said.clear();
  Load("plan.cpd", {MailedAlarm(1, kNow - 30), MailedAlarm(2, kNow - 20), MailedAlarm(3, kNow - 10)});
  run();
  EXPECT_EQ(sent, std::vector<std::wstring>{L"Subject 3"});
  sent.clear();
  run();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(std::filesystem::exists(MailedAlarmsFile::BadFilePath(MailedList())));
  EXPECT_EQ(MailedAlarmsFile::Read(MailedList(), {}).size(), 3u);
}

TEST_F(AlarmDeliveryTest, AListAtItsBoundIsWrittenWithinItAndReadBack) {
  MailedAlarmsFile::Entries away;
  // Long names fill the bound with few entries.
  const std::wstring awayKey = (home / (std::string(2000, 'a') + ".cpd")).wstring();
  for (std::uint32_t number = 0; number < 8000; ++number) {
    const std::wstring text = CPCommon::GuidToString(Numbered(number, 3));
    away.emplace(AlarmId_t{awayKey, text, text, text}, kNow - 8000 + number);
  }
  const MailedAlarmsFile::Written full =
      MailedAlarmsFile::WriteNewest(MailedList(), away, MailedAlarmsFile::kLargestFile);
  ASSERT_FALSE(full.error);
  ASSERT_GT(full.leftOut, 0u);
  ASSERT_GT(full.bytes, MailedAlarmsFile::kLargestRewrite);
  std::vector<std::wstring> sent;
  const auto start = [&] {
    return StartHandingTo([&](const Postvane::EmailMessage& message) { sent.push_back(message.subject); }, MailedList(), [this](const std::string& line) { said.push_back(line); });
  };
  Load("plan.cpd", {MailedAlarm(1, kNow - 30), MailedAlarm(2, kNow - 20), MailedAlarm(3, kNow - 10)});
  std::unique_ptr<AlarmDelivery> run = start();
  run->Refresh();
  run->WaitForEmails();
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_TRUE(run->Finish());
  run.reset();
  EXPECT_LE(std::filesystem::file_size(MailedList()), MailedAlarmsFile::kLargestFile);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(" is too large for 16 MiB: its "), std::string::npos) << said[0];

  run = start();
  run->Refresh();
  run->WaitForEmails();
  EXPECT_EQ(sent.size(), 3u);
  const MailedAlarmsFile::Entries listed = MailedAlarmsFile::Read(MailedList(), {});
  EXPECT_GT(listed.size(), 6000u);
  for (std::uint32_t number = 1; number <= 3; ++number) {
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [&](const MailedAlarmsFile::Entry& entry) {
                              return entry.first.file_name != awayKey && entry.second == kNow - 40 + 10 * number;
                            }),
              1);
  }
  EXPECT_EQ(said.size(), 1u);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
