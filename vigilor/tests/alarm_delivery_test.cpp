#include "vigilor/alarm_delivery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/module_handle.h"
#include "common/text_conversion.h"
#include "platform/known_folders.h"
#include "postvane/iemail_manager.h"
#include "postvane/settings/settings_files.h"
#include "postvane/tests/smtp_test_server.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_document.h"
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

  AlarmDelivery& Delivery() {
    if (!delivery) {
      delivery = std::make_unique<AlarmDelivery>(AlarmDeliveryServices{
          .sendMail = [](const Postvane::EmailMessage& message) { Postvane().SendMail(message); },
          .emailSettingsFile = home / "email_settings.xml",
          .smsPass = [](const SmsWorkers::StopRequested&) {},
          .report =
              [this](const std::string& line) {
                std::lock_guard guard(reportLock);
                said.push_back(line);
              },
      });
    }
    return *delivery;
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
  AlarmDelivery local(AlarmDeliveryServices{
      .sendMail = [&](const Postvane::EmailMessage& message) { sent.push_back(message); },
      .emailSettingsFile = home / "email_settings.xml",
      .smsPass = [](const SmsWorkers::StopRequested&) {},
      .report = {},
  });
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
    std::string reason;  // a part of what is said
  };
  const Case cases[] = {
      {"a refused recipient", server.port(), "550"},
      {"a port nobody listens on", Postvane::Testing::ClosedPort(), "onnect"},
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
    EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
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
        .report = [&](const std::string& line) { lines.push_back(line); },
    });
    Load("hang.cpd", {MailedAlarm(1, kNow - 30), MailedAlarm(2, kNow - 20), MailedAlarm(3, kNow - 10)});
    local.Refresh();
    {
      std::unique_lock guard(*lock);
      changed->wait(guard, [&] { return *sending; });
    }
    EXPECT_FALSE(local.Finish(std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "vigilor: alarm \"Alarm 1\": the mail to 1 recipient was not sent: the program ended before it went out",
                       "vigilor: alarm \"Alarm 2\": the mail to 1 recipient was not sent: the program ended before it went out",
                       "vigilor: alarm \"Alarm 3\": the mail to 1 recipient was not sent: the program ended before it went out",
                   }));
  {
    std::lock_guard guard(*lock);
    *open = true;
  }
  changed->notify_all();
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
