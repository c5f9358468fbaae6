// The vigilor program as a process of its own, on Qt's offscreen platform.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/text_conversion.h"
#include "platform/message_endpoint.h"
#include "platform/window_messages.h"
#include "platform/window_messages_protocol.h"
#include "postvane/settings/email_settings_ctx.h"
#include "postvane/settings/settings_files.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_document.h"
#include "vigilor/alarm_time_window.h"
#include "vigilor/tests/test_support.h"

extern char** environ;

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::ReadTextFile;
using Testing::TempFolder;

struct Outcome {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// The environment of a run in folder: a home, a runtime folder and a registry there.
std::vector<std::string> RunEnvironment(const TempFolder& folder) {
  const std::filesystem::path runtime = folder / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return {
      "HOME=" + folder.path().string(),
      "XDG_CONFIG_HOME=" + (folder / "config").string(),
      "XDG_DATA_HOME=" + (folder / "data").string(),
      "CORVANTI_RUNTIME_DIR=" + runtime.string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "CORVANTI_TEMP_DIR=" + folder.path().string(),
      "CORVANTI_REGISTRY_HKCU=" + (folder / "registry").string(),
      "QT_QPA_PLATFORM=offscreen",
      "LC_ALL=C.UTF-8",
  };
}

// Starts program (with its arguments) in the environment of folder; its standard
// error goes to errorsFile, its output to outputFile. -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& command, const TempFolder& folder, const std::filesystem::path& errorsFile,
            const std::filesystem::path& outputFile = "/dev/null") {
  std::vector<std::string> environment = RunEnvironment(folder);
  std::vector<char*> environmentPointers;
  for (std::string& entry : environment) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);
  std::vector<std::string> words = command;
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, words[0].c_str(), &actions, nullptr, arguments.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// Runs program with arguments, a home, a runtime folder and a registry in folder;
// its standard output and error are kept in folder/output.txt and folder/errors.txt.
Outcome RunProgram(const std::filesystem::path& program, const TempFolder& folder,
                   std::vector<std::string> arguments = {}) {
  const std::filesystem::path output = folder / "output.txt";
  const std::filesystem::path errors = folder / "errors.txt";
  std::filesystem::remove(output);
  std::filesystem::remove(errors);
  arguments.insert(arguments.begin(), program.string());
  const pid_t child = Spawn(arguments, folder, errors, output);
  Outcome outcome;
  if (child < 0) return outcome;
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  outcome.output = ReadTextFile(output);
  outcome.errors = ReadTextFile(errors);
  return outcome;
}

std::filesystem::path Tool(const std::string& name) { return std::filesystem::path(CP_BINARY_DIR) / "bin" / name; }

TEST(VigilorProgramTest, EveryProgramAnswersHelpAndVersionOnStandardOutput) {
  for (const char* name :
       {"vigilor", "cp-send-message", "cp-stand-in-host", "cp-sms-service", "cp-sample-document"}) {
    SCOPED_TRACE(name);
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(option);
      TempFolder folder;
      const Outcome outcome = RunProgram(Tool(name), folder, {option});
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.errors, "");
      if (std::string(option) == "--help") {
        EXPECT_TRUE(outcome.output.starts_with(std::string("usage: ") + name + " ")) << outcome.output;
      } else {
        EXPECT_EQ(outcome.output, std::string(name) + " 1.0\n");
      }
      // Asked for help, nothing started: no window for other programs, no settings.
      EXPECT_TRUE(std::filesystem::is_empty(folder / "runtime"));
      EXPECT_FALSE(std::filesystem::exists(folder / "config"));
    }
  }
}

TEST(VigilorProgramTest, AnUnknownOptionShowsTheUsageAndDoesNotStart) {
  const struct {
    std::vector<std::string> arguments;
    const char* problem;
  } cases[] = {
      {{"--bogus"}, "vigilor: unknown option --bogus\n"},
      {{"plan.plr"}, "vigilor: unknown option plan.plr\n"},
      {{"-platform"}, "vigilor: -platform needs a value\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.problem);
    TempFolder folder;
    const Outcome outcome = RunProgram(Tool("vigilor"), folder, test.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(outcome.errors.starts_with(std::string(test.problem) + "usage: vigilor ")) << outcome.errors;
    EXPECT_TRUE(std::filesystem::is_empty(folder / "runtime"));
  }
}

// Postvane is looked for beside the program; a copy of the program alone finds none.
TEST(VigilorProgramTest, PostvaneThatCannotBeBoundEndsStartUp) {
  TempFolder folder;
  const std::filesystem::path program = folder / "vigilor";
  std::filesystem::copy_file(std::filesystem::path(CP_BINARY_DIR) / "bin" / "vigilor", program);

  const Outcome outcome = RunProgram(program, folder);
  EXPECT_EQ(outcome.exitCode, 1);
  // 126 is the loader's "module not found", with the loader's own text.
  EXPECT_EQ(outcome.errors, "vigilor: the main window cannot be built: Error code - 126," +
                                (folder / "libPostvane.so").string() +
                                ": cannot open shared object file: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "config" / "Corvanti" / "CorvantiPellora" / "alarms_settings.xml"));
}

// The exit status of a finished child, or -1 when it did not end within seconds (it
// is then killed) or ended by a signal.
int WaitForExit(pid_t child, int seconds) {
  for (int tick = 0; tick < seconds * 20; ++tick) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// Sends a document event as the add-in does, again until the running program takes
// it (it may still be starting).
bool TellSaved(const TempFolder& folder, const std::filesystem::path& document) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const pid_t sender = Spawn({Tool("cp-send-message").string(), "--document-event", "3", document.string()}, folder,
                               folder / "sender.txt");
    if (sender < 0) return false;
    if (WaitForExit(sender, 30) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A document with one alarm of the kind, due a minute ago, for the one recipient.
void WriteDueDocument(const std::filesystem::path& path, std::int32_t kind) {
  namespace Sample = SampleDocuments;
  Sample::SampleDocument document;
  Sample::Project project;
  project.id = CPCommon::Guid{1, 1, 0, {}};
  Sample::Task task;
  task.id = CPCommon::Guid{1, 2, 0, {}};
  task.name.text = L"Task";
  Sample::Alarm alarm;
  alarm.id = CPCommon::Guid{1, 3, 0, {}};
  alarm.name = L"Call the printer";
  alarm.alarm_time = LocalWallClockNow() - 60;
  alarm.alarm_type = kind;
  alarm.alarm_subject = L"Proofs";
  alarm.manual_subscribers = {{L"Ann", L"", L"ann@example.org"}};
  task.alarms.push_back(alarm);
  project.subtasks.push_back(task);
  document.projects.push_back(project);
  Sample::DocumentWriter().Write(path, document);
}

// A loopback listener that takes connections (the kernel does) and never answers.
// The port, or 0.
int SilentListener(int& descriptor) {
  descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(descriptor, 64) != 0 ||
      getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

std::size_t ThreadsOf(pid_t process) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(process) + "/task", error), end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  return count;
}

std::filesystem::path SettingsFolderOf(const TempFolder& folder) {
  return folder / "config" / "Corvanti" / "CorvantiPellora";
}

// Each signal a desktop sends at its end (and a terminal's ^C) leaves the program as
// the quit message does: the document just added is in the settings file.
TEST(VigilorProgramTest, TheSignalsWriteTheSettingsAndEndTheProgram) {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    TempFolder folder;
    const std::filesystem::path document = folder / "Added.cpd";
    WriteDueDocument(document, 0);
    const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, folder / "errors.txt");
    ASSERT_GT(vigilor, 0);
    ASSERT_TRUE(TellSaved(folder, document));
    kill(vigilor, signalNumber);
    EXPECT_EQ(WaitForExit(vigilor, 60), 0);
    const std::string saved = ReadTextFile(SettingsFolderOf(folder) / "alarms_settings.xml");
    EXPECT_NE(saved.find("<path>" + document.string() + "</path>"), std::string::npos) << saved;
  }
}

// A change is written soon, without an exit.
TEST(VigilorProgramTest, AnAddedDocumentIsOnDiskSoonWithoutAnExit) {
  TempFolder folder;
  const std::filesystem::path document = folder / "Added.cpd";
  WriteDueDocument(document, 0);
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, folder / "errors.txt");
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(TellSaved(folder, document));
  const std::filesystem::path file = SettingsFolderOf(folder) / "alarms_settings.xml";
  bool written = false;
  for (int tick = 0; tick < 200 && !written; ++tick) {
    std::error_code error;
    written = std::filesystem::exists(file, error) &&
              ReadTextFile(file).find("<path>" + document.string() + "</path>") != std::string::npos;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(written);
  kill(vigilor, SIGKILL);
  waitpid(vigilor, nullptr, 0);
}

// An SMTP server that takes the connection and never answers holds a mail until
// Postvane's limit (about a minute). The quit message still ends the program soon:
// the settings first, then the hidden window, then a bounded wait, and the mail that
// did not go is said.
TEST(VigilorProgramTest, AQuitWhileMailHangsEndsSoonAndSaysWhatWasNotSent) {
  TempFolder folder;
  int silent = -1;
  const int port = SilentListener(silent);
  ASSERT_NE(port, 0);
  std::filesystem::create_directories(SettingsFolderOf(folder));
  Postvane::EmailSettingsCtx account;
  account.mail_from = L"alarms@example.com";
  account.smtp_server = L"127.0.0.1";
  account.port = port;
  account.user_name = L"alarm-user";
  account.password = L"alarm-password";
  Postvane::SaveSettingsFile(SettingsFolderOf(folder) / "email_settings.xml", account);

  const std::filesystem::path document = folder / "Mailed.cpd";
  WriteDueDocument(document, 1);
  const std::filesystem::path errors = folder / "errors.txt";
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(TellSaved(folder, document));
  const pid_t quit = Spawn({Tool("cp-send-message").string(), "--quit"}, folder, folder / "sender.txt");
  ASSERT_GT(quit, 0);
  EXPECT_EQ(WaitForExit(quit, 30), 0);
  // The hidden window goes while the program still waits for the mail, so a new
  // start does not take the ending program for a running one.
  const auto sockets = [&folder] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "runtime")) count += entry.is_socket();
    return count;
  };
  bool goneWhileWaiting = false;
  for (int tick = 0; tick < 200; ++tick) {
    if (sockets() == 0) {
      goneWhileWaiting = waitpid(vigilor, nullptr, WNOHANG) == 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(goneWhileWaiting);
  // Far below the mail's own limit.
  EXPECT_EQ(WaitForExit(vigilor, 20), 0);
  const std::string said = ReadTextFile(errors);
  EXPECT_NE(said.find("vigilor: alarm \"Call the printer\": the mail to 1 recipient was not sent: the program ended "
                      "before it went out\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("alarm-password"), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::exists(SettingsFolderOf(folder) / "alarms_settings.xml"));
  close(silent);
}

// A web proxy that takes the SMS service's calls and never answers holds the first SMS
// pass in its call. Twenty document events meanwhile start no other call and no
// thread; the quit message ends the program as soon as the call in progress ends.
// The events must all arrive within the call's 30 s receive limit, after which the
// pass would go on to its next call: this process sends them itself, since a sender
// program for each took longer than that in a sanitizer build on a busy machine.
TEST(VigilorProgramTest, EventsWhileAnSmsCallHangsStartNothingAndTheQuitWaitsOnlyForThatCall) {
  TempFolder folder;
  int proxy = -1;
  const int port = SilentListener(proxy);
  ASSERT_NE(port, 0);
  std::filesystem::create_directories(SettingsFolderOf(folder));
  Testing::WriteTextFile(SettingsFolderOf(folder) / "proxy_settings.xml",
                         Testing::Substitute(Testing::Fixture("proxy_settings.xml"),
                                             {{"VERSION", "0"}, {"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)},
                                              {"USER", ""}, {"PASSWORD", ""}, {"USE_PROXY", "1"}}));
  const std::filesystem::path document = folder / "Texted.cpd";
  WriteDueDocument(document, 2);
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, folder / "errors.txt");
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(TellSaved(folder, document));
  // The pass of that event reaches the proxy and waits for its answer.
  std::vector<int> calls;
  for (int tick = 0; tick < 400 && calls.empty(); ++tick) {
    const int call = accept4(proxy, nullptr, nullptr, SOCK_CLOEXEC);
    if (call >= 0) {
      calls.push_back(call);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_EQ(calls.size(), 1u);
  const std::size_t threads = ThreadsOf(vigilor);
  constexpr std::size_t kEvents = 20;
  const std::optional<std::filesystem::path> window =
      Platform::FindEndpoint(Platform::kHidenWindowClass, Platform::kHidenWindowTitle, folder / "runtime");
  ASSERT_TRUE(window);
  Platform::WindowMessage saved;  // event 3, as TellSaved sends it
  saved.message = Platform::WM_COPYDATA;
  saved.data =
      Platform::DocumentEventData::Make(3, CPCommon::WideToUtf16(CPCommon::Utf8ToWide(document.native())))->ToBytes();
  for (std::size_t event = 0; event < kEvents; ++event) {
    ASSERT_EQ(Platform::SendMessageTimeout(*window, saved, std::chrono::seconds(10)).status,
              Platform::SendStatus::kAnswered);
  }
  // The program may still start threads of its own (Qt's, the sound's, a document's
  // readers that are just ending); a thread for each event it may not.
  EXPECT_LT(ThreadsOf(vigilor), threads + kEvents / 2);
  const int second = accept4(proxy, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_LT(second, 0) << "a second SMS call ran beside the first";
  if (second >= 0) calls.push_back(second);

  const pid_t quit = Spawn({Tool("cp-send-message").string(), "--quit"}, folder, folder / "sender.txt");
  ASSERT_GT(quit, 0);
  EXPECT_EQ(WaitForExit(quit, 30), 0);
  EXPECT_EQ(waitpid(vigilor, nullptr, WNOHANG), 0) << "the program did not wait for the call in progress";
  // The call ends (here: the proxy goes away); the pass stops before its next call.
  for (int call : calls) close(call);
  close(proxy);
  EXPECT_EQ(WaitForExit(vigilor, 20), 0);
  EXPECT_TRUE(std::filesystem::exists(SettingsFolderOf(folder) / "alarms_settings.xml"));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
