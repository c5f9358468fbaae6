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
#include <ctime>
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
#include "common/guid.h"
#include "vigilor/alarm_time_window.h"
#include "vigilor/alarms_settings_file.h"
#include "vigilor/mailed_alarms_file.h"
#include "vigilor/settings_ctx.h"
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
using Testing::Eventually;
using Testing::Occurrences;
using Testing::Tool;
using Testing::WaitForExit;

// A document of e-mail alarms at the given local wall-clock times, named by their
// subjects, for ann (and for a refused address where the subject says so; for that
// one alone where it says "everyone refused").
void WriteDocumentAt(const std::filesystem::path& path,
                     const std::vector<std::pair<std::wstring, std::int64_t>>& alarms) {
  namespace Sample = SampleDocuments;
  Sample::SampleDocument document;
  Sample::Project project;
  project.id = CPCommon::Guid{1, 1, 0, {}};
  Sample::Task task;
  task.id = CPCommon::Guid{1, 2, 0, {}};
  task.name.text = L"Task";
  std::uint32_t number = 0;
  for (const auto& [subject, time] : alarms) {
    Sample::Alarm alarm;
    alarm.id = CPCommon::Guid{++number, 3, 0, {}};
    alarm.name = L"Alarm " + subject;
    alarm.alarm_time = time;
    alarm.alarm_type = 1;
    alarm.alarm_subject = subject;
    alarm.manual_subscribers = {{L"Ann", L"", L"ann@example.org"}};
    if (subject.find(L"everyone refused") != std::wstring::npos) {
      alarm.manual_subscribers = {{L"Nobody", L"", L"nobody@refused.example.org"}};
    } else if (subject.find(L"refused") != std::wstring::npos) {
      alarm.manual_subscribers.insert(alarm.manual_subscribers.begin(), {L"Nobody", L"", L"nobody@refused.example.org"});
    }
    task.alarms.push_back(alarm);
  }
  project.subtasks.push_back(task);
  document.projects.push_back(project);
  Sample::DocumentWriter().Write(path, document);
}

// The same with alarms that fell due the given seconds ago.
void WriteDocument(const std::filesystem::path& path, const std::vector<std::pair<std::wstring, int>>& alarms) {
  std::vector<std::pair<std::wstring, std::int64_t>> timed;
  for (const auto& [subject, ago] : alarms) timed.emplace_back(subject, LocalWallClockNow() - ago);
  WriteDocumentAt(path, timed);
}

// The account of the SMTP test server for the runs in folder, on port. The password
// is protected with the key of the user's data folder: the children's.
void UseAccount(const TempFolder& folder, int port) {
  Testing::UseFolderAsHome(folder.path());
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  std::filesystem::create_directories(SettingsFolderOf(folder));
  const SmtpTestServer::Options defaults;
  Postvane::EmailSettingsCtx account;
  account.mail_from = L"alarms@example.com";
  account.smtp_server = L"127.0.0.1";
  account.port = port;
  account.user_name = CPCommon::Utf8ToWide(defaults.user);
  account.password = CPCommon::Utf8ToWide(defaults.password);
  Postvane::SaveSettingsFile(SettingsFolderOf(folder) / "email_settings.xml", account);
}

// The seconds since 1970, which the runs under TZ=UTC0 also take as local time.
std::int64_t UtcNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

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

// The program's own wait before the first try again, shortened; the later waits
// still double.
const std::string kShortRetry = "VIGILOR_FIRST_MAIL_RETRY_SECONDS=1";

// The server is down when two alarms fall due and comes up 15 s later: the mail of
// one arrives without a restart, once; the other's recipients are all refused with
// 550 once the server answers, and it is not tried again.
TEST(VigilorMailOnceProgramTest, AMailArrivesOnceTheServerIsUpAndA550ToEveryRecipientIsNotTriedAgain) {
  TempFolder folder;
  const int port = Postvane::Testing::ClosedPort();
  ASSERT_NE(port, 0);
  UseAccount(folder, port);
  const std::filesystem::path plan = folder / "Plan.cpd";
  WriteDocument(plan, {{L"server up later", 60}, {L"everyone refused", 50}});
  const std::filesystem::path errors = folder / "errors.txt";
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors, "/dev/null", {kShortRetry});
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", plan.string()}));
  ASSERT_TRUE(Eventually([&] {
    return Occurrences(ReadTextFile(errors), "; it is tried again while the alarm is due") == 2;
  })) << ReadTextFile(errors);

  std::this_thread::sleep_for(std::chrono::seconds(15));
  SmtpTestServer::Options options;
  options.port = port;
  options.refuseRecipientsWith = "refused";
  SmtpTestServer server(folder / "smtp", options);
  ASSERT_EQ(server.port(), port);
  ASSERT_TRUE(Eventually([&] { return Occurrences(ReadTextFile(errors), "the refusal will not pass") == 1; }))
      << ReadTextFile(errors);
  EXPECT_EQ(Subjects(server), std::vector<std::string>{"server up later"});
  // Two refreshes more, beyond any wait the refused mail would have had: no try.
  std::this_thread::sleep_for(std::chrono::seconds(25));
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  EXPECT_EQ(WaitForExit(vigilor, 60), 0);

  EXPECT_EQ(Subjects(server), std::vector<std::string>{"server up later"});
  EXPECT_EQ(server.AuthAttempts().size(), 2u);
  const std::string said = ReadTextFile(errors);
  EXPECT_EQ(Occurrences(said, "vigilor: alarm \"Alarm server up later\": the mail to 1 recipient was sent at try "), 1u)
      << said;
  EXPECT_EQ(Occurrences(said, "vigilor: alarm \"Alarm everyone refused\""), 2u) << said;
  EXPECT_EQ(Occurrences(said, "was not sent"), 3u) << said;
}

// A settings file whose window reaches a day ahead (days_before 1): an alarm due in
// 30 s is not mailed at the start, and once when its time has come.
TEST(VigilorMailOnceProgramTest, WithTheWindowADayAheadAnAlarmIsMailedWhenItIsDue) {
  TempFolder folder;
  SmtpTestServer server(folder / "smtp", SmtpTestServer::Options());
  ASSERT_NE(server.port(), 0);
  UseAccount(folder, server.port());
  const std::filesystem::path plan = folder / "Plan.cpd";
  const std::int64_t soon = UtcNow() + 30;
  WriteDocumentAt(plan, {{L"at once", UtcNow() - 5}, {L"soon", soon}, {L"in ten hours", UtcNow() + 36000}});
  SettingsCtx settings;
  settings.days_before = 1;
  ASSERT_TRUE(AlarmsSettingsFile::Write(SettingsFolderOf(folder) / "alarms_settings.xml", {plan}, settings, {}, false));
  const std::filesystem::path errors = folder / "errors.txt";
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors, "/dev/null", {"TZ=UTC0"});
  ASSERT_GT(vigilor, 0);
  // The start's refresh mailed what was due then, and only that.
  ASSERT_TRUE(Eventually([&] { return !server.Messages().empty(); })) << ReadTextFile(errors);
  EXPECT_EQ(Subjects(server), std::vector<std::string>{"at once"});
  ASSERT_LT(UtcNow(), soon) << "the start took too long to tell";
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() >= 2; })) << ReadTextFile(errors);
  const auto messages = server.Messages();
  EXPECT_EQ(Subjects(server), (std::vector<std::string>{"at once", "soon"}));
  EXPECT_GE(messages[1].get<double>("decoded.date"), static_cast<double>(soon));
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  EXPECT_EQ(WaitForExit(vigilor, 60), 0);
  EXPECT_EQ(Subjects(server), (std::vector<std::string>{"at once", "soon"}));
}

// A document saved through a link to it, then removed from the watch list (gone from
// its place) and added back: one document in the list, and nothing mailed again.
// Each step ends with a new document whose alarm is mailed after any mail the step
// would have sent again.
TEST(VigilorMailOnceProgramTest, ALinkToAWatchedDocumentAndADocumentRemovedAndAddedBackMailNothingAgain) {
  TempFolder folder;
  SmtpTestServer server(folder / "smtp", SmtpTestServer::Options());
  ASSERT_NE(server.port(), 0);
  UseAccount(folder, server.port());
  const std::filesystem::path plan = folder / "Plan.cpd";
  const std::filesystem::path away = folder / "Away.cpd";
  const std::filesystem::path link = folder / "link.plr";
  WriteDocument(plan, {{L"one", 60}, {L"two", 50}});
  std::filesystem::create_symlink(plan, link);
  const std::filesystem::path settingsFile = SettingsFolderOf(folder) / "alarms_settings.xml";
  const std::filesystem::path errors = folder / "errors.txt";
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", plan.string()}));
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() >= 2; })) << ReadTextFile(errors);

  ASSERT_TRUE(Tell(folder, {"--document-event", "3", link.string()}));
  const std::filesystem::path marker1 = folder / "Marker1.cpd";
  WriteDocument(marker1, {{L"after the link", 10}});
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", marker1.string()}));
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() >= 3; })) << ReadTextFile(errors);
  EXPECT_EQ(Subjects(server), (std::vector<std::string>{"one", "two", "after the link"}));

  // Gone from its place: the popups' refresh lets go of it, and the autosave writes
  // the list without it.
  std::filesystem::rename(plan, away);
  ASSERT_TRUE(Eventually([&] {
    std::error_code error;
    if (!std::filesystem::exists(settingsFile, error)) return false;
    const std::string text = ReadTextFile(settingsFile);
    return text.find(marker1.string()) != std::string::npos && text.find(plan.string()) == std::string::npos;
  })) << ReadTextFile(settingsFile);
  std::filesystem::rename(away, plan);
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", plan.string()}));
  const std::filesystem::path marker2 = folder / "Marker2.cpd";
  WriteDocument(marker2, {{L"after the return", 5}});
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", marker2.string()}));
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() >= 4; })) << ReadTextFile(errors);
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  EXPECT_EQ(WaitForExit(vigilor, 60), 0);

  EXPECT_EQ(Subjects(server), (std::vector<std::string>{"one", "two", "after the link", "after the return"}));
  const std::string listed = ReadTextFile(settingsFile);
  EXPECT_EQ(Occurrences(listed, plan.string()), 1u) << listed;
  EXPECT_EQ(Occurrences(listed, link.string()), 0u) << listed;
  EXPECT_EQ(ReadTextFile(errors).find("was not sent"), std::string::npos) << ReadTextFile(errors);
}

// The clock two minutes back at the next start (a time zone two minutes west): the
// alarm mailed in the first run is not due at the start, falls due again a little
// later, and is not mailed again.
TEST(VigilorMailOnceProgramTest, AStartWithTheClockTwoMinutesBackMailsNothingAgain) {
  TempFolder folder;
  SmtpTestServer server(folder / "smtp", SmtpTestServer::Options());
  ASSERT_NE(server.port(), 0);
  UseAccount(folder, server.port());
  const std::int64_t started = UtcNow();
  // Due in the first run; in the second, whose clock reads two minutes less, due
  // again 30 s after the first run began.
  const std::int64_t time = started - 90;
  const std::filesystem::path plan = folder / "Plan.cpd";
  WriteDocumentAt(plan, {{L"before the step", time}});
  const std::filesystem::path errors = folder / "errors.txt";
  pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors, "/dev/null", {"TZ=UTC0"});
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", plan.string()}));
  ASSERT_TRUE(Eventually([&] { return !server.Messages().empty(); })) << ReadTextFile(errors);
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  ASSERT_EQ(WaitForExit(vigilor, 60), 0);

  vigilor = Spawn({Tool("vigilor").string()}, folder, errors, "/dev/null", {"TZ=WEST+00:02"});
  ASSERT_GT(vigilor, 0);
  ASSERT_LT(UtcNow() - 120, time) << "the first run took too long: the alarm would be due at the second start";
  // Due at its local time 10 s after the first one's.
  const std::filesystem::path marker = folder / "Marker.cpd";
  WriteDocumentAt(marker, {{L"after the step", time + 10}});
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", marker.string()}));
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() >= 2; })) << ReadTextFile(errors);
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  EXPECT_EQ(WaitForExit(vigilor, 60), 0);
  EXPECT_EQ(Subjects(server), (std::vector<std::string>{"before the step", "after the step"}));
}

// A list of mailed alarms filled to its bound by a document no longer watched: the
// start keeps its newest entries, says that once, the run's mails are added, and
// the next start reads it all back and mails nothing again.
TEST(VigilorMailOnceProgramTest, AListAtItsBoundIsWrittenReadBackAndMailsNothingAgain) {
  TempFolder folder;
  SmtpTestServer server(folder / "smtp", SmtpTestServer::Options());
  ASSERT_NE(server.port(), 0);
  UseAccount(folder, server.port());
  const std::filesystem::path list = SettingsFolderOf(folder) / "mailed_alarms.xml";
  MailedAlarmsFile::Entries entries;
  const std::wstring gone = (folder / (std::string(2000, 'g') + ".cpd")).wstring();
  for (std::uint32_t number = 0; number < 8000; ++number) {
    const std::wstring text = CPCommon::GuidToString(CPCommon::Guid{number, 3, 0, {}});
    entries.emplace(AlarmId_t{gone, text, text, text}, LocalWallClockNow() - 8000 + number);
  }
  const MailedAlarmsFile::Written full = MailedAlarmsFile::WriteNewest(list, entries, MailedAlarmsFile::kLargestFile);
  ASSERT_FALSE(full.error);
  ASSERT_GT(full.bytes, MailedAlarmsFile::kLargestRewrite);
  const std::filesystem::path plan = folder / "Plan.cpd";
  WriteDocument(plan, {{L"one", 30}, {L"two", 20}, {L"three", 10}});
  const std::filesystem::path errors = folder / "errors.txt";
  pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", plan.string()}));
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() >= 3; })) << ReadTextFile(errors);
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  ASSERT_EQ(WaitForExit(vigilor, 60), 0);
  EXPECT_LE(std::filesystem::file_size(list), MailedAlarmsFile::kLargestFile);

  vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  const std::filesystem::path marker = folder / "Marker.cpd";
  WriteDocument(marker, {{L"after the start", 5}});
  ASSERT_TRUE(Tell(folder, {"--document-event", "3", marker.string()}));
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() >= 4; })) << ReadTextFile(errors);
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  EXPECT_EQ(WaitForExit(vigilor, 60), 0);

  EXPECT_EQ(Subjects(server), (std::vector<std::string>{"one", "two", "three", "after the start"}));
  const std::string said = ReadTextFile(errors);
  // Once in each run whose start had to leave entries out.
  EXPECT_GE(Occurrences(said, " is too large for 16 MiB: its "), 1u) << said;
  EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
  EXPECT_EQ(said.find("cannot be"), std::string::npos) << said;
  EXPECT_LE(std::filesystem::file_size(list), MailedAlarmsFile::kLargestFile);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
