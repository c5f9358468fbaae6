// The SMS worker's run over the engine's documents, against the stand-in SMS web
// service through the built libTextwire.so.

#include "vigilor/sms_sync_worker.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/guid.h"
#include "common/win32_exception.h"
#include "tools/sample_documents/document_writer.h"
#include "vigilor/tests/engine_test_support.h"
#include "vigilor/tests/sms_test_support.h"
#include "vigilor/tests/test_support.h"

extern char** environ;

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::EngineEvents;
using Testing::Narrow;
using Testing::SmsServiceThroughProxy;
using Testing::TempFolder;
namespace Sample = SampleDocuments;

constexpr wchar_t kPlanA[] = L"{A0000000-0000-0000-0000-0000000000A1}";
constexpr wchar_t kPlanB[] = L"{A0000000-0000-0000-0000-0000000000A2}";
constexpr wchar_t kOther[] = L"{B0000000-0000-0000-0000-0000000000B1}";

CPCommon::Guid G(const std::wstring& text) { return *CPCommon::GuidFromString(text); }

// A document whose projects each hold one task with one SMS alarm, the alarm's id
// being the project's id with "A1" in place of its first two digits.
void WriteSmsDocument(const std::filesystem::path& path, const std::vector<std::wstring>& projectIds) {
  Sample::SampleDocument document;
  for (const std::wstring& projectId : projectIds) {
    Sample::Project project;
    project.id = G(projectId);
    Sample::Task task;
    task.id = G(L"{7" + projectId.substr(2));
    Sample::Alarm alarm;
    alarm.id = G(L"{A1" + projectId.substr(3));
    alarm.name = L"Call";
    alarm.alarm_type = Sample::kSms;
    alarm.manual_subscribers.push_back({L"Ann", L"+15550100", L""});
    task.alarms.push_back(alarm);
    project.subtasks.push_back(task);
    document.projects.push_back(project);
  }
  Sample::DocumentWriter().Write(path, document);
}

std::string AlarmOf(const std::wstring& projectId) {
  return Narrow(L"{A1" + projectId.substr(3)) + " " + Narrow(projectId);
}

class SmsSyncWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    Testing::UseFolderAsHome(home.path());
    WriteSmsDocument(planPath, {kPlanA, kPlanB});
    WriteSmsDocument(otherPath, {kOther});
  }

  SmsComponentSource Component(SmsAlarmSync& sync) {
    return [&sync]() -> SmsAlarmSync& { return sync; };
  }

  TempFolder home;
  EngineEvents events;
  AlarmsManager engine{events.Callbacks()};
  const std::filesystem::path planPath = home / "Plan.cpd";
  const std::filesystem::path otherPath = home / "Other.cpd";
};

TEST_F(SmsSyncWorkerTest, RemovedProjectsAreHandedOutOnceUnlessWatchedAgain) {
  const std::filesystem::path copyPath = home / "Copy of Other.cpd";
  std::filesystem::copy_file(otherPath, copyPath);
  engine.FileSaved(planPath);
  engine.FileSaved(otherPath);
  engine.FileSaved(copyPath);
  engine.RemoveFile(home / "never loaded.cpd");
  EXPECT_EQ(engine.TakeRemovedProjects(), std::set<std::wstring>{});

  engine.RemoveFile(planPath);
  engine.RemoveFile(otherPath);  // its copy still holds the project
  EXPECT_EQ(engine.TakeRemovedProjects(), (std::set<std::wstring>{kPlanA, kPlanB}));
  EXPECT_EQ(engine.TakeRemovedProjects(), std::set<std::wstring>{});

  engine.FileSaved(planPath);
  engine.RemoveFile(planPath);
  engine.FileSaved(planPath);  // added again before any synchronisation
  EXPECT_EQ(engine.TakeRemovedProjects(), std::set<std::wstring>{});
}

TEST_F(SmsSyncWorkerTest, ARemovedDocumentsAlarmsAreDeletedAtTheService) {
  SmsServiceThroughProxy service;
  SmsAlarmSync sync;
  engine.FileSaved(planPath);
  engine.FileSaved(otherPath);
  ASSERT_TRUE(SyncWatchedDocuments(engine, Component(sync)));
  ASSERT_EQ(service.Held(kPlanA), std::vector<std::string>{AlarmOf(kPlanA)});
  ASSERT_EQ(service.Held(kPlanB), std::vector<std::string>{AlarmOf(kPlanB)});
  ASSERT_EQ(service.Held(kOther), std::vector<std::string>{AlarmOf(kOther)});

  engine.RemoveFile(planPath);
  // A run that cannot build the component keeps the removed projects for the next.
  EXPECT_FALSE(SyncWatchedDocuments(engine, []() -> SmsAlarmSync& {
    throw CPCommon::Win32Exception(CPCommon::Win32Exception::kModuleNotFound, "gone");
  }));
  EXPECT_EQ(service.Held(kPlanA), std::vector<std::string>{AlarmOf(kPlanA)});

  ASSERT_TRUE(SyncWatchedDocuments(engine, Component(sync)));
  EXPECT_EQ(service.Held(kPlanA), std::vector<std::string>{});
  EXPECT_EQ(service.Held(kPlanB), std::vector<std::string>{});
  EXPECT_EQ(service.Held(kOther), std::vector<std::string>{AlarmOf(kOther)});

  // A document that comes back is sent again like any other.
  engine.FileSaved(planPath);
  ASSERT_TRUE(SyncWatchedDocuments(engine, Component(sync)));
  EXPECT_EQ(service.Held(kPlanA), std::vector<std::string>{AlarmOf(kPlanA)});
}

// At exit a run is asked to stop: it ends before its next call to the service, and
// what it did not reach waits for the next run.
TEST_F(SmsSyncWorkerTest, AStopEndsTheRunBeforeItsNextServiceCall) {
  SmsServiceThroughProxy service;
  SmsAlarmSync sync;
  engine.FileSaved(planPath);
  struct Case {
    const char* what;
    int answeredNo;  // questions answered "go on" before the stop
    bool result;
    std::vector<std::string> heldA;
    std::vector<std::string> heldB;
  };
  const Case cases[] = {
      {"stopped before anything", 0, false, {}, {}},
      // Before the file, before project A, before A's alarm; then the stop comes
      // before project B.
      {"stopped after the first project", 3, false, {AlarmOf(kPlanA)}, {}},
      {"never stopped", 1000, true, {AlarmOf(kPlanA)}, {AlarmOf(kPlanB)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    EXPECT_EQ(SyncWatchedDocuments(engine, Component(sync), [&] { return ++asked > c.answeredNo; }), c.result);
    EXPECT_EQ(service.Held(kPlanA), c.heldA);
    EXPECT_EQ(service.Held(kPlanB), c.heldB);
  }
}

TEST_F(SmsSyncWorkerTest, NothingEscapesTheRun) {
  engine.FileSaved(planPath);
  EXPECT_FALSE(SyncWatchedDocuments(engine, []() -> SmsAlarmSync& { throw 42; }));
  EXPECT_FALSE(SyncWatchedDocuments(engine, []() -> SmsAlarmSync& { throw std::bad_alloc(); }));
}

// A port of 127.0.0.1 held bound and never listened on: every connection to it is
// refused, as to a service or proxy that is down, and no other process takes it.
class RefusingPort {
 public:
  RefusingPort() {
    descriptor_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (descriptor_ >= 0 && bind(descriptor_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  int port() const { return port_; }

 private:
  int descriptor_ = -1;
  int port_ = 0;
};

// The proxy down at the first pass: the pass says so once, with the reason and
// without the proxy's password; the passes that fail after it say nothing. The
// stand-in service reached again: one line, then nothing while it is. Down again: said
// again. A stopped pass and a pass that makes no call say nothing and change nothing.
TEST_F(SmsSyncWorkerTest, FailingPassesAreSaidOnceAndTheServiceReachedAgainToo) {
  RefusingPort down;
  ASSERT_NE(down.port(), 0);
  Testing::WriteProxySettings(Testing::ProxySettingsText(
      {{"HOST", "127.0.0.1"}, {"PORT", std::to_string(down.port())}, {"USER", "ann"}, {"PASSWORD", "proxy-secret"}}));
  std::vector<std::string> said;
  SmsAlarmSync sync(SmsAlarmSync::kTextwireModule, [&said](const std::string& line) { said.push_back(line); });
  const std::string failed =
      "vigilor: an SMS pass failed: listing the SMS alarms of a project failed: no connection to the service or its "
      "proxy (SOAP error 28); it is tried again until the service is reached";
  const std::string back = "vigilor: the SMS service is reached again";
  const auto pass = [&](const std::function<bool()>& stop = {}) {
    said.clear();
    return SyncWatchedDocuments(engine, Component(sync), stop);
  };

  EXPECT_TRUE(pass());  // no document: no call, nothing to say
  EXPECT_TRUE(said.empty());
  engine.FileSaved(planPath);
  EXPECT_FALSE(pass());
  EXPECT_EQ(said, std::vector<std::string>{failed});
  EXPECT_FALSE(pass());
  EXPECT_TRUE(said.empty());

  std::optional<SmsServiceThroughProxy> service(std::in_place);
  // Stopped after its first call reached the service: not taken for a pass that
  // reached it.
  int asked = 0;
  EXPECT_FALSE(pass([&asked] { return ++asked > 2; }));
  EXPECT_TRUE(said.empty());
  EXPECT_TRUE(pass());
  EXPECT_EQ(said, std::vector<std::string>{back});
  EXPECT_TRUE(pass());
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(service->Held(kPlanA), std::vector<std::string>{AlarmOf(kPlanA)});

  service->Manager().SetProxy("127.0.0.1", down.port(), "ann", "proxy-secret");
  EXPECT_FALSE(pass());
  EXPECT_EQ(said, std::vector<std::string>{failed});
  for (const std::string& line : said) EXPECT_EQ(line.find("proxy-secret"), std::string::npos) << line;
}

// The probe program in a folder of its own, talked to over its standard streams.
class ProbeProcess {
 public:
  explicit ProbeProcess(const std::filesystem::path& program) {
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    toProbe_ = input[1];
    fromProbe_ = output[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program.string());
    }
  }
  ~ProbeProcess() {
    close(toProbe_);
    std::string rest;
    ReadLine(rest);
    close(fromProbe_);
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (write(toProbe_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
    std::string answer;
    return ReadLine(answer) ? answer : "no answer (" + answer + ")";
  }

  // The probe's exit status once its input is closed.
  int Finish() {
    close(toProbe_);
    toProbe_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool ReadLine(std::string& line) {
    line.clear();
    pollfd entry{fromProbe_, POLLIN, 0};
    char c = 0;
    while (poll(&entry, 1, 30000) == 1 && read(fromProbe_, &c, 1) == 1) {
      if (c == '\n') return true;
      line += c;
    }
    return false;
  }

  pid_t pid_ = -1;
  int toProbe_ = -1;
  int fromProbe_ = -1;
};

// Textwire missing, then without its factory, then in place: each run fails without
// ending the process, and the first run that finds the library builds the component.
// A library once loaded stays mapped, so the one without the factory is never pulled
// away; the good one comes under another name: the program's folder is moved.
TEST(SmsSyncWorkerProcessTest, AFailedBuildIsTriedAgainByTheNextRun) {
  TempFolder home;
  Testing::UseFolderAsHome(home.path());
  const std::filesystem::path built = std::filesystem::path(CP_BINARY_DIR) / "bin";
  const std::filesystem::path folder = home / "program";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(built / "sms_sync_probe", folder / "sms_sync_probe");

  ProbeProcess probe(folder / "sms_sync_probe");
  EXPECT_EQ(probe.Ask("sync"), "failed");
  EXPECT_EQ(probe.Ask("instance"), "Win32Exception 126");
  EXPECT_EQ(probe.Ask("mapped"), "0");

  std::filesystem::copy_file(built / "libcp_module_probe.so", folder / "libTextwire.so");
  EXPECT_EQ(probe.Ask("sync"), "failed");
  EXPECT_EQ(probe.Ask("instance"), "Win32Exception 127");
  EXPECT_EQ(probe.Ask("mapped"), "1");

  const std::filesystem::path moved = home / "moved";
  std::filesystem::rename(folder, moved);
  std::filesystem::remove(moved / "libTextwire.so");
  std::filesystem::copy_file(built / "libTextwire.so", moved / "libTextwire.so");
  EXPECT_EQ(probe.Ask("sync"), "ok");
  EXPECT_EQ(probe.Ask("instance"), "built");
  // The library that failed is still mapped beside the one that built the component.
  EXPECT_EQ(probe.Ask("mapped"), "2");
  EXPECT_EQ(probe.Finish(), 0);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
