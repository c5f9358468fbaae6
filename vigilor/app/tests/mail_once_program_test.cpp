// The vigilor program as a process of its own, on Qt's offscreen platform, mailing
// through the built libPostvane.so to the loopback SMTP test server across a quit, a
// kill and new starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/text_conversion.h"
#include "postvane/settings/email_settings_ctx.h"
#include "postvane/settings/settings_files.h"
#include "postvane/tests/smtp_test_server.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_document.h"
#include "vigilor/alarm_time_window.h"
#include "vigilor/app/tests/program_runs.h"
#include "vigilor/tests/test_support.h"


namespace CorvantiPellora::Tocsinet {
namespace {

using Postvane::Testing::SmtpTestServer;
using Testing::ReadTextFile;
using Testing::SettingsFolderOf;
using Testing::Spawn;
using Testing::Tell;
using Testing::TempFolder;
using Testing::Tool;
using Testing::WaitForExit;

// Whether done holds within seconds; a generous limit for a busy machine, never the
// thing tested.
bool Eventually(const std::function<bool()>& done, int seconds = 90) {
  for (int tick = 0; tick < seconds * 20; ++tick) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A document of e-mail alarms that fell due the given seconds ago, named by their
// subjects, for ann (and for a refused address where the subject says so).
void WriteDocument(const std::filesystem::path& path, const std::vector<std::pair<std::wstring, int>>& alarms) {
  namespace Sample = SampleDocuments;
  Sample::SampleDocument document;
  Sample::Project project;
  project.id = CPCommon::Guid{1, 1, 0, {}};
  Sample::Task task;
  task.id = CPCommon::Guid{1, 2, 0, {}};
  task.name.text = L"Task";
  std::uint32_t number = 0;
  for (const auto& [subject, ago] : alarms) {
    Sample::Alarm alarm;
    alarm.id = CPCommon::Guid{++number, 3, 0, {}};
    alarm.name = L"Alarm " + subject;
    alarm.alarm_time = LocalWallClockNow() - ago;
    alarm.alarm_type = 1;
    alarm.alarm_subject = subject;
    alarm.manual_subscribers = {{L"Ann", L"", L"ann@example.org"}};
    if (subject.find(L"refused") != std::wstring::npos) {
      alarm.manual_subscribers.insert(alarm.manual_subscribers.begin(), {L"Nobody", L"", L"nobody@refused.example.org"});
    }
    task.alarms.push_back(alarm);
  }
  project.subtasks.push_back(task);
  document.projects.push_back(project);
  Sample::DocumentWriter().Write(path, document);
}

std::vector<std::string> Subjects(const SmtpTestServer& server) {
  std::vector<std::string> subjects;
  for (const auto& message : server.Messages()) subjects.push_back(message.get<std::string>("decoded.subject"));
  return subjects;
}

// Due e-mail alarms, then a quit and a start, then a kill -9 once the mails are
// listed and a start, all inside the window: each alarm is mailed once in all. Each
// start is given a new document whose one alarm fell due after all the others, so
// that once its mail is in, any mail the start would have sent again is in too. One
// alarm has a recipient the server refuses: the other still gets it, and the refused
// address is named.
TEST(VigilorMailOnceProgramTest, EachDueAlarmIsMailedOnceAcrossAQuitAKillAndNewStarts) {
  TempFolder folder;
  SmtpTestServer::Options refusing;
  refusing.refuseRecipientsWith = "refused";
  SmtpTestServer server(folder / "smtp", refusing);
  ASSERT_NE(server.port(), 0);
  // The password is protected with the key of the user's data folder: the children's.
  Testing::UseFolderAsHome(folder.path());
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  std::filesystem::create_directories(SettingsFolderOf(folder));
  Postvane::EmailSettingsCtx account;
  account.mail_from = L"alarms@example.com";
  account.smtp_server = L"127.0.0.1";
  account.port = server.port();
  account.user_name = CPCommon::Utf8ToWide(refusing.user);
  account.password = CPCommon::Utf8ToWide(refusing.password);
  Postvane::SaveSettingsFile(SettingsFolderOf(folder) / "email_settings.xml", account);
  const std::filesystem::path first = folder / "First.cpd";
  const std::filesystem::path second = folder / "Second.cpd";
  const std::filesystem::path third = folder / "Third.cpd";
  WriteDocument(first, {{L"one", 300}, {L"two refused", 200}, {L"three", 100}});
  WriteDocument(second, {{L"second start", 50}});
  WriteDocument(third, {{L"third start", 40}});
  const auto mailsIn = [&server](std::size_t count) {
    return Eventually([&] { return server.Messages().size() >= count; });
  };
  const std::filesystem::path errors = folder / "errors.txt";

  // A first run, ended by the quit message.
  pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", first.string()}));
  ASSERT_TRUE(mailsIn(3)) << ReadTextFile(errors);
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  ASSERT_EQ(WaitForExit(vigilor, 60), 0);
  const std::string firstErrors = ReadTextFile(errors);
  EXPECT_NE(firstErrors.find("postvane: alarm \"Alarm two refused\": the mail \"two refused\" went to 1 of 2 "
                             "recipients: the server refused nobody@refused.example.org (550 5.1.1 Mailbox "
                             "unavailable)\n"),
            std::string::npos)
      << firstErrors;

  // A second, killed once its mail is listed and the new document is in the settings.
  vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", second.string()}));
  ASSERT_TRUE(mailsIn(4));
  const std::string key = second.string();
  EXPECT_TRUE(Eventually([&] {
    std::error_code error;
    return std::filesystem::exists(SettingsFolderOf(folder) / "mailed_alarms.xml", error) &&
           ReadTextFile(SettingsFolderOf(folder) / "mailed_alarms.xml").find(key) != std::string::npos &&
           ReadTextFile(SettingsFolderOf(folder) / "alarms_settings.xml").find(key) != std::string::npos;
  })) << ReadTextFile(SettingsFolderOf(folder) / "mailed_alarms.xml")
      << ReadTextFile(SettingsFolderOf(folder) / "alarms_settings.xml");
  kill(vigilor, SIGKILL);
  waitpid(vigilor, nullptr, 0);

  // A third, after the kill.
  vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", third.string()}));
  ASSERT_TRUE(mailsIn(5));
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  EXPECT_EQ(WaitForExit(vigilor, 60), 0);

  EXPECT_EQ(Subjects(server),
            (std::vector<std::string>{"one", "two refused", "three", "second start", "third start"}));
  const std::string said = ReadTextFile(errors);
  EXPECT_EQ(said.find("was not sent"), std::string::npos) << said;
  EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
