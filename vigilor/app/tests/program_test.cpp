// The vigilor program as a process of its own, on Qt's offscreen platform.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/text_conversion.h"
#include "platform/message_endpoint.h"
#include "platform/window_messages.h"
#include "platform/window_messages_protocol.h"
#include "postvane/settings/email_settings_ctx.h"
#include "postvane/settings/settings_files.h"
#include "textwire/tests/sms_service_process.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_document.h"
#include "vigilor/alarm_time_window.h"
#include "vigilor/app/tests/program_runs.h"
#include "vigilor/tests/test_support.h"


namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::Eventually;
using Testing::Occurrences;
using Testing::ReadTextFile;
using Testing::SettingsFolderOf;
using Testing::Spawn;
using Testing::Tell;
using Testing::TempFolder;
using Testing::Tool;
using Testing::WaitForExit;

struct Outcome {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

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

// Every program refuses what it does not know by naming it, before it does anything.
TEST(VigilorProgramTest, EveryProgramRefusesABadOptionByNameWithTheUsageAndStatus2) {
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    const char* problem;
  } cases[] = {
      {"vigilor", {"--bogus"}, "unknown option --bogus"},
      {"vigilor", {"-platform"}, "-platform needs a value"},
      {"cp-sample-document", {"-x"}, "unknown option -x"},
      {"cp-sample-document", {"--bogus"}, "unknown option --bogus"},
      {"cp-sample-document", {"--bogus", "1", "out.plr"}, "unknown option --bogus"},
      {"cp-sample-document", {"out.plr", "--projects"}, "--projects needs a value"},
      {"cp-sample-document", {"--projects", "many", "out.plr"}, "bad number for --projects: many"},
      {"cp-sample-document", {"--alarms", "100001", "out.plr"}, "--alarms must be between 0 and 100000: 100001"},
      {"cp-sample-document", {"--offsets", "1,x", "out.plr"}, "bad offset for --offsets: x"},
      {"cp-sms-service", {"--bogus"}, "unknown option --bogus"},
      {"cp-sms-service", {"--port", "abc"}, "bad value for --port: abc (0 to 65535)"},
      {"cp-sms-service", {"--port", "70000"}, "bad value for --port: 70000 (0 to 65535)"},
      {"cp-sms-service", {"--time-limit"}, "--time-limit needs a value"},
      {"cp-sms-service", {"8080"}, "unexpected argument 8080"},
      {"cp-send-message", {"--bogus"}, "unknown option --bogus"},
      {"cp-send-message", {"--timeout", "soon", "--user"}, "bad value for --timeout: soon (milliseconds)"},
      {"cp-send-message", {"--user", "--class"}, "--class needs a value"},
      {"cp-send-message", {"--document-event", "x", "plan.plr"}, "bad value for --document-event: x (a 32-bit number)"},
      {"cp-send-message", {"--document-event", "3"}, "--document-event needs an EVENT and a PATH"},
      {"cp-stand-in-host", {"--bogus"}, "unknown option --bogus"},
      {"cp-stand-in-host", {"--on-open", "later"}, "bad value for --on-open: later (activate, save or none)"},
      {"cp-stand-in-host", {"--time-limit", "-5"}, "bad value for --time-limit: -5 (1 to 86400 seconds)"},
      {"cp-stand-in-host", {"--name"}, "--name needs a value"},
      {"cp-email-settings", {"--bogus"}, "unexpected argument --bogus"},
      {"cp-email-settings", {"send"}, "unknown command send"},
      {"cp-email-settings", {"write", "--port", "25x"}, "--port takes a whole number: 25x"},
      {"cp-email-settings", {"write", "--via-vigilor", "maybe"}, "--via-vigilor takes yes or no: maybe"},
      {"cp-email-settings", {"write", "--smtp-server"}, "--smtp-server needs a value"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.program) + ": " + test.problem);
    TempFolder folder;
    const Outcome outcome = RunProgram(Tool(test.program), folder, test.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(outcome.errors.starts_with(std::string(test.program) + ": " + test.problem + "\nusage: " +
                                           test.program + " "))
        << outcome.errors;
    // Nothing was written: no document named after the option, no settings.
    EXPECT_FALSE(std::filesystem::exists("-x"));
    EXPECT_FALSE(std::filesystem::exists("out.plr"));
    EXPECT_FALSE(std::filesystem::exists(folder / "config"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "runtime"));
  }
}

// A display number with no X server: neither its socket nor its lock file is there.
std::string DisplayWithoutServer() {
  for (int number = 400;; ++number) {
    const std::string n = std::to_string(number);
    std::error_code error;
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + n, error) &&
        !std::filesystem::exists("/tmp/.X" + n + "-lock", error)) {
      return ":" + n;
    }
  }
}

// Without a display that Qt can reach the program says so in its own words and ends
// with status 1, before anything starts, where Qt used to abort (status 134).
TEST(VigilorProgramTest, WithoutADisplayTheProgramSaysSoAndEndsWithStatus1) {
  const std::string noServer = DisplayWithoutServer();
  const struct {
    const char* what;
    std::vector<std::string> environment;  // for env, on top of the run's without QT_QPA_PLATFORM
    std::vector<std::string> arguments;
    std::string why;
  } cases[] = {
      {"no DISPLAY and no WAYLAND_DISPLAY", {}, {}, "DISPLAY and WAYLAND_DISPLAY are not set"},
      {"a DISPLAY without a server", {"DISPLAY=" + noServer}, {}, "DISPLAY=" + noServer + " cannot be opened"},
      {"-platform bogus", {"DISPLAY=" + noServer}, {"-platform", "bogus"}, "-platform bogus: Qt has no such platform"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    TempFolder folder;
    std::vector<std::string> command = {"-u", "QT_QPA_PLATFORM"};
    command.insert(command.end(), test.environment.begin(), test.environment.end());
    command.push_back(Tool("vigilor").string());
    command.insert(command.end(), test.arguments.begin(), test.arguments.end());
    const Outcome outcome = RunProgram("/usr/bin/env", folder, command);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.errors, "vigilor: no display can be reached (" + test.why +
                                  "); start it within a desktop session, or name one with -display or -platform\n");
    EXPECT_EQ(outcome.output, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "config"));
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

// The settings folder is a link to a drive that is not mounted yet: the start says
// so and fails, the link stays, and nothing is written anywhere; once the drive is
// there the same link is used.
TEST(VigilorProgramTest, ASettingsLinkToAMissingFolderStaysAndTheStartFails) {
  TempFolder folder;
  const std::filesystem::path link = SettingsFolderOf(folder);
  const std::filesystem::path drive = folder / "drive" / "Pellora";
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(drive, link);

  const Outcome refused = RunProgram(Tool("vigilor"), folder);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.errors, "vigilor: the settings folder's path " + link.string() + " is a link to " +
                                drive.string() +
                                ", which does not exist; this start ends and writes nothing (mount the drive or "
                                "mend the link, then start again)\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), drive);
  EXPECT_FALSE(std::filesystem::exists(folder / "drive"));
  EXPECT_FALSE(std::filesystem::exists(folder / "config" / "alarms_settings.xml"));
  EXPECT_FALSE(std::filesystem::exists(folder / "config" / "Corvanti" / "alarms_settings.xml"));

  std::filesystem::create_directories(drive);
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, folder / "errors.txt");
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  EXPECT_EQ(WaitForExit(vigilor, 60), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(drive / "alarms_settings.xml"));
}

// Sends a document event as the add-in does, again until the running program takes
// it (it may still be starting).
bool TellSaved(const TempFolder& folder, const std::filesystem::path& document) {
  return Tell(folder, {"--document-event", "3", document.string()});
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

// Makes a folder refuse new files to every process of this user: immutable, as
// chattr +i makes it, where the file system and the capabilities allow (root
// included); else, for a user other than root, without write permission. Undone when
// the object goes, so the test's folder can be removed.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  ~UnwritableFolder() { Lift(); }

  // False when neither way keeps a new file out here.
  bool Impose() {
    if (SetImmutable(true)) {
      immutable_ = true;
    } else if (geteuid() != 0) {
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      readOnly_ = true;
    }
    if (Refuses()) return true;
    Lift();
    return false;
  }
  void Lift() {
    if (immutable_) SetImmutable(false);
    if (readOnly_) std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    immutable_ = readOnly_ = false;
  }
  // What a new file in the folder fails with.
  std::string Reason() const {
    return std::make_error_code(immutable_ ? std::errc::operation_not_permitted : std::errc::permission_denied)
        .message();
  }

 private:
  bool SetImmutable(bool immutable) const {
    const int descriptor = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    int flags = 0;
    bool set = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
      flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      set = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(descriptor);
    return set;
  }
  bool Refuses() const {
    const std::filesystem::path probe = folder_ / "probe";
    const int descriptor = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return true;
    close(descriptor);
    unlink(probe.c_str());
    return false;
  }

  std::filesystem::path folder_;
  bool immutable_ = false;
  bool readOnly_ = false;
};

// A settings folder that takes no file: the failed write of a document the add-in
// added is said once, with the path and the reason; the write that succeeds once the
// folder takes files again is said, and so is the next failure; the write at the end
// that fails (not said a third time) makes the exit status 1.
TEST(VigilorProgramTest, AnUnwritableSettingsFolderIsSaidOnceUntilWrittenAgainAndEndsWithStatus1) {
  TempFolder folder;
  std::filesystem::create_directories(SettingsFolderOf(folder));
  UnwritableFolder unwritable(SettingsFolderOf(folder));
  if (!unwritable.Impose()) GTEST_SKIP() << "no folder here can be made to refuse files";
  const std::vector<std::filesystem::path> documents = {folder / "First.cpd", folder / "Second.cpd",
                                                        folder / "Third.cpd"};
  for (const std::filesystem::path& document : documents) WriteDueDocument(document, 0);
  const std::filesystem::path file = SettingsFolderOf(folder) / "alarms_settings.xml";
  const std::filesystem::path errors = folder / "errors.txt";
  const std::string failed =
      "vigilor: the settings cannot be written to " + file.string() + ": " + unwritable.Reason() + "\n";
  const std::string again = "vigilor: the settings are written to " + file.string() + " again\n";
  const auto said = [&errors](const std::string& line) { return Occurrences(ReadTextFile(errors), line); };
  const auto listed = [&file](const std::filesystem::path& document) {
    return ReadTextFile(file).find("<path>" + document.string() + "</path>") != std::string::npos;
  };

  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(TellSaved(folder, documents[0]));
  EXPECT_TRUE(Eventually([&] { return said(failed) == 1; })) << ReadTextFile(errors);
  unwritable.Lift();
  ASSERT_TRUE(TellSaved(folder, documents[1]));
  EXPECT_TRUE(Eventually([&] { return said(again) == 1; })) << ReadTextFile(errors);
  EXPECT_TRUE(listed(documents[1]));
  ASSERT_TRUE(unwritable.Impose());
  ASSERT_TRUE(TellSaved(folder, documents[2]));
  EXPECT_TRUE(Eventually([&] { return said(failed) == 2; })) << ReadTextFile(errors);
  ASSERT_TRUE(Tell(folder, {"--quit"}));
  EXPECT_EQ(WaitForExit(vigilor, 60), 1);
  EXPECT_EQ(said(failed), 2u) << ReadTextFile(errors);
  EXPECT_EQ(said(again), 1u);
  // What the folder took stays: the last write that succeeded.
  EXPECT_TRUE(listed(documents[1]));
  EXPECT_FALSE(listed(documents[2]));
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
  // The mail is in its exchange: whether it goes out is the server's affair now.
  EXPECT_NE(said.find("vigilor: alarm \"Call the printer\": the mail to 1 recipient was still being sent when the "
                      "program ended; it may still go out\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("alarm-password"), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::exists(SettingsFolderOf(folder) / "alarms_settings.xml"));
  close(silent);
}

// Writes proxy_settings.xml naming a proxy on 127.0.0.1 at port.
void WriteProxySettings(const TempFolder& folder, int port) {
  std::filesystem::create_directories(SettingsFolderOf(folder));
  Testing::WriteTextFile(SettingsFolderOf(folder) / "proxy_settings.xml",
                         Testing::Substitute(Testing::Fixture("proxy_settings.xml"),
                                             {{"VERSION", "0"}, {"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)},
                                              {"USER", ""}, {"PASSWORD", ""}, {"USE_PROXY", "1"}}));
}

// The next call the program makes to the listener, waiting up to seconds; -1 when none.
int AcceptCall(int listener, int seconds) {
  for (int tick = 0; tick < seconds * 20; ++tick) {
    const int call = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (call >= 0) return call;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// The hidden window's sockets in the runtime folder.
int WindowSockets(const TempFolder& folder) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder / "runtime", error), end; !error && entry != end;
       entry.increment(error)) {
    count += entry->is_socket();
  }
  return count;
}

// One message to the running program, as cp-send-message sends it; its exit status
// (0: answered within timeoutMilliseconds).
int SendMessage(const TempFolder& folder, std::vector<std::string> message, int timeoutMilliseconds = 5000) {
  message.insert(message.begin(), {Tool("cp-send-message").string(), "--timeout", std::to_string(timeoutMilliseconds)});
  const pid_t sender = Spawn(message, folder, folder / "sender.txt");
  return sender < 0 ? -1 : WaitForExit(sender, 60);
}

// Readies folder for a run whose SMS passes go to a silent loopback proxy that
// proxy_settings.xml names, with document holding one due SMS alarm. The proxy's
// listening descriptor, or -1.
int SilentProxyAndTextedDocument(const TempFolder& folder, const std::filesystem::path& document) {
  int proxy = -1;
  const int port = SilentListener(proxy);
  if (port == 0) return -1;
  WriteProxySettings(folder, port);
  WriteDueDocument(document, 2);
  return proxy;
}

// A web proxy that takes the SMS service's calls and never answers holds the first SMS
// pass in its call. Twenty document events meanwhile start no other call and no
// thread, and the window thread answers every message at once, a proxy change
// included; the quit ends the program within moments, the call cut short, where it
// used to wait for the call's limits (30 s here, minutes with a trickling proxy).
TEST(VigilorProgramTest, EventsWhileAnSmsCallHangsStartNothingAndTheQuitCutsThatCallShort) {
  TempFolder folder;
  const std::filesystem::path document = folder / "Texted.cpd";
  const int proxy = SilentProxyAndTextedDocument(folder, document);
  ASSERT_GE(proxy, 0);
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, folder / "errors.txt");
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(TellSaved(folder, document));
  // The pass of that event reaches the proxy and waits for its answer.
  std::vector<int> calls;
  const int first = AcceptCall(proxy, 20);
  ASSERT_GE(first, 0);
  calls.push_back(first);
  const std::size_t threads = ThreadsOf(vigilor);
  constexpr std::size_t kEvents = 20;
  // Sent by this process itself: a sender program for each took longer than the call's
  // 30 s receive limit in a sanitizer build on a busy machine.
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
  // Each answered within cp-send-message's limit, though the pass holds its locks.
  EXPECT_EQ(SendMessage(folder, {"--proxy-settings-changed"}), 0);
  EXPECT_EQ(SendMessage(folder, {"--user"}), 0);
  EXPECT_EQ(SendMessage(folder, {"--document-event", "3", document.string()}), 0);
  const int second = accept4(proxy, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_LT(second, 0) << "a second SMS call ran beside the first";
  if (second >= 0) calls.push_back(second);

  EXPECT_EQ(SendMessage(folder, {"--quit"}, 30000), 0);
  // Well within the call's own receive limit, with the proxy still holding it.
  EXPECT_EQ(WaitForExit(vigilor, 20), 0);
  EXPECT_TRUE(std::filesystem::exists(SettingsFolderOf(folder) / "alarms_settings.xml"));
  for (int call : calls) close(call);
  close(proxy);
}

// The end waits for mail held by a silent SMTP server; a second SIGTERM or SIGINT
// then ends the program at once, killed by that signal, after the settings.
TEST(VigilorProgramTest, ASecondSignalDuringTheEndEndsTheProgramAtOnce) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    TempFolder folder;
    int silent = -1;
    const int port = SilentListener(silent);
    ASSERT_NE(port, 0);
    std::filesystem::create_directories(SettingsFolderOf(folder));
    Postvane::EmailSettingsCtx account;
    account.mail_from = L"alarms@example.com";
    account.smtp_server = L"127.0.0.1";
    account.port = port;
    Postvane::SaveSettingsFile(SettingsFolderOf(folder) / "email_settings.xml", account);
    const std::filesystem::path document = folder / "Mailed.cpd";
    WriteDueDocument(document, 1);
    const std::filesystem::path errors = folder / "errors.txt";
    const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
    ASSERT_GT(vigilor, 0);
    ASSERT_TRUE(TellSaved(folder, document));
    // The mail is at the server, which never answers.
    const int mail = AcceptCall(silent, 20);
    ASSERT_GE(mail, 0);
    kill(vigilor, signalNumber);
    // The hidden window goes once the settings are written; the mail is still waited for.
    bool waiting = false;
    for (int tick = 0; tick < 400 && !waiting; ++tick) {
      waiting = WindowSockets(folder) == 0 && waitpid(vigilor, nullptr, WNOHANG) == 0;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting) << "the end did not wait for the mail";
    kill(vigilor, signalNumber);
    int status = 0;
    for (int tick = 0; tick < 400 && waitpid(vigilor, &status, WNOHANG) != vigilor; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Within 4 s, below the 5 s the mail is waited for.
    if (!WIFSIGNALED(status)) {
      kill(vigilor, SIGKILL);
      waitpid(vigilor, &status, 0);
      ADD_FAILURE() << "the second signal did not end the program";
    } else {
      EXPECT_EQ(WTERMSIG(status), signalNumber);
    }
    const std::string saved = ReadTextFile(SettingsFolderOf(folder) / "alarms_settings.xml");
    EXPECT_NE(saved.find("<path>" + document.string() + "</path>"), std::string::npos) << saved;
    EXPECT_NE(ReadTextFile(errors).find("vigilor: a second signal ends the program without waiting for mail or SMS\n"),
              std::string::npos);
    close(mail);
    close(silent);
  }
}

// The passes of the first moments of a run reach the service through the proxy that
// proxy_settings.xml names: a document event sent as soon as the window answers, and
// a start whose watch list already holds a document with SMS alarms, with no message.
TEST(VigilorProgramTest, ThePassesOfTheFirstMomentReachTheProxy) {
  TempFolder folder;
  const std::filesystem::path document = folder / "Texted.cpd";
  const int proxy = SilentProxyAndTextedDocument(folder, document);
  ASSERT_GE(proxy, 0);

  pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, folder / "errors.txt");
  ASSERT_GT(vigilor, 0);
  int answered = -1;
  for (int attempt = 0; attempt < 300 && answered != 0; ++attempt) {
    answered = SendMessage(folder, {"--user"});
    if (answered != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(answered, 0);
  ASSERT_EQ(SendMessage(folder, {"--document-event", "3", document.string()}), 0);
  int call = AcceptCall(proxy, 30);
  EXPECT_GE(call, 0) << "the event at the first moment did not reach the proxy";
  EXPECT_EQ(SendMessage(folder, {"--quit"}, 30000), 0);
  EXPECT_EQ(WaitForExit(vigilor, 30), 0);
  if (call >= 0) close(call);
  while ((call = accept4(proxy, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) close(call);

  vigilor = Spawn({Tool("vigilor").string()}, folder, folder / "errors.txt");
  ASSERT_GT(vigilor, 0);
  call = AcceptCall(proxy, 30);
  EXPECT_GE(call, 0) << "the start-up load did not reach the proxy";
  EXPECT_EQ(SendMessage(folder, {"--quit"}, 30000), 0);
  EXPECT_EQ(WaitForExit(vigilor, 30), 0);
  if (call >= 0) close(call);
  close(proxy);
}

// A pass whose call fails (the proxy takes the connection and drops it, as one that is
// still starting would) is tried again by the 10 s timer, with no further event.
TEST(VigilorProgramTest, APassWhoseCallFailedIsTriedAgainWithoutAnEvent) {
  TempFolder folder;
  const std::filesystem::path document = folder / "Texted.cpd";
  const int proxy = SilentProxyAndTextedDocument(folder, document);
  ASSERT_GE(proxy, 0);
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, folder / "errors.txt");
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(TellSaved(folder, document));
  const int failed = AcceptCall(proxy, 30);
  ASSERT_GE(failed, 0) << "the event's pass did not reach the proxy";
  close(failed);
  const int again = AcceptCall(proxy, 40);
  EXPECT_GE(again, 0) << "the failed pass was not tried again";
  EXPECT_EQ(SendMessage(folder, {"--quit"}, 30000), 0);
  EXPECT_EQ(WaitForExit(vigilor, 30), 0);
  if (again >= 0) close(again);
  close(proxy);
}

// The SMS service's proxy takes the calls and drops them, as one that is restarting
// does: the failed pass is said once, with its reason, though the passes after it
// fail too; once the proxy named is the stand-in service, the first pass that reaches
// it says so, and the alarm is at the service.
TEST(VigilorProgramTest, FailingSmsPassesAreSaidOnceAndTheServiceReachedAgainOnce) {
  TempFolder folder;
  const std::filesystem::path document = folder / "Texted.cpd";
  int proxy = SilentProxyAndTextedDocument(folder, document);
  ASSERT_GE(proxy, 0);
  const std::filesystem::path errors = folder / "errors.txt";
  const std::string failed = "vigilor: an SMS pass failed: ";
  const std::string back = "vigilor: the SMS service is reached again\n";
  const auto said = [&errors](const std::string& line) { return Occurrences(ReadTextFile(errors), line); };
  const pid_t vigilor = Spawn({Tool("vigilor").string()}, folder, errors);
  ASSERT_GT(vigilor, 0);
  ASSERT_TRUE(TellSaved(folder, document));
  int call = AcceptCall(proxy, 30);
  ASSERT_GE(call, 0) << "the event's pass did not reach the proxy";
  close(call);
  EXPECT_TRUE(Eventually([&] { return said(failed) == 1; })) << ReadTextFile(errors);
  // The next pass (an event's, or the timer's) fails the same way.
  ASSERT_TRUE(TellSaved(folder, document));
  call = AcceptCall(proxy, 30);
  ASSERT_GE(call, 0) << "the second pass did not reach the proxy";
  close(call);
  // Passes from here on find the port closed, and fail at once.
  close(proxy);

  Textwire::Testing::SmsServiceProcess service;
  WriteProxySettings(folder, service.Port());
  EXPECT_EQ(SendMessage(folder, {"--proxy-settings-changed"}), 0);
  ASSERT_TRUE(TellSaved(folder, document));
  EXPECT_TRUE(Eventually([&] { return said(back) == 1; })) << ReadTextFile(errors);
  EXPECT_EQ(SendMessage(folder, {"--quit"}, 30000), 0);
  EXPECT_EQ(WaitForExit(vigilor, 30), 0);
  const std::string all = ReadTextFile(errors);
  EXPECT_EQ(Occurrences(all, failed), 1u) << all;
  EXPECT_EQ(Occurrences(all, back), 1u) << all;
  const std::size_t line = all.find(failed);
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(all.find("; it is tried again until the service is reached\n", line), std::string::npos) << all;
  EXPECT_NE(service.Stop().find("Call the printer - Alarm"), std::string::npos);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
