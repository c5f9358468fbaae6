// The add-in in a stand-in host and the alarm program's core, each a process of its own,
// meeting through the runtime folder and the registry store of the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chimlet/chimlet.h"
#include "chimlet/tests/test_support.h"
#include "common/module_handle.h"
#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"

extern char** environ;

namespace CorvantiPellora::Chimlet {
namespace {

using Clock = std::chrono::steady_clock;

// Every line the processes print, in the order they wrote them: they share one pipe.
class SharedOutput {
 public:
  SharedOutput() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_ = ends[0];
    write_ = ends[1];
  }
  SharedOutput(const SharedOutput&) = delete;
  SharedOutput& operator=(const SharedOutput&) = delete;
  ~SharedOutput() {
    ::close(read_);
    ::close(write_);
  }
  int writeEnd() const { return write_; }

  // The first line after the ones already taken that starts with prefix, reading for at
  // most 20 seconds; empty when none came.
  std::string Next(const std::string& prefix) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (; taken_ < lines.size(); ++taken_) {
        if (lines[taken_].starts_with(prefix)) return lines[taken_++];
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return {};
      pollfd ready{read_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t size = ::read(read_, buffer, sizeof buffer);
      if (size <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(size));
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
      }
    }
  }

  // The position of the first line equal to line, or lines.size().
  std::size_t Position(const std::string& line) const {
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }
  std::size_t Count(const std::string& prefix) const {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
  }

  std::vector<std::string> lines;

 private:
  int read_ = -1;
  int write_ = -1;
  std::string pending_;
  std::size_t taken_ = 0;
};

// A child process of bin/ with its own standard input; its output goes to output.
// Closing its input ends it; every child also has a time limit of its own.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> arguments, const SharedOutput& output) {
    const std::string path = CP_BINARY_DIR "/bin/" + program;
    arguments.insert(arguments.begin(), path);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd(), STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    input_ = input[1];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + path);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Wait(); }

  pid_t pid() const { return pid_; }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Ends the input and waits for the exit status (-1 when it did not exit normally).
  int Wait() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ < 0) return status_;
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
};

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", folder_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("CORVANTI_TEMP_DIR", (folder_ / "temp").c_str(), 1);
    CPCommon::ModuleHandle module;
    module.Load(L"libChimlet.so");
    ASSERT_EQ(module.ResolveAs<DllRegisterServerFunction>("DllRegisterServer")(), S_OK);
    SampleDocuments::GeneratorOptions options;
    options.now = 1781000000;
    const SampleDocuments::SampleDocument document = SampleDocuments::MakeSampleDocument(options);
    for (const std::filesystem::path& path : {planA_, planB_}) SampleDocuments::DocumentWriter().Write(path, document);
  }
  void TearDown() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "CORVANTI_TEMP_DIR"}) ::unsetenv(name);
  }

  std::unique_ptr<Child> StartProgram() {
    auto child = std::make_unique<Child>(
        "chimlet-vigilor-probe",
        std::vector<std::string>{"--settings", (folder_ / "alarms_settings.xml").string(), "--time-limit", "60"},
        output_);
    EXPECT_EQ(output_.Next("vigilor "), "vigilor ready");
    return child;
  }

  std::unique_ptr<Child> StartHost(const std::string& name, const std::string& onOpen = "activate") {
    auto child = std::make_unique<Child>(
        "cp-stand-in-host", std::vector<std::string>{"--name", name, "--time-limit", "60", "--on-open", onOpen},
        output_);
    EXPECT_EQ(output_.Next(name + " "), name + " ready Chimlet.CoAddin version 1.0.0.1 window yes");
    return child;
  }

  // The host's answer line to a command.
  std::string Ask(Child& host, const std::string& name, const std::string& command) {
    host.Send(command);
    return output_.Next(name + " " + command.substr(0, command.find(' ')) + " ");
  }

  Testing::TempFolder folder_;
  Testing::TestEnvironment environment_{folder_.path()};
  const std::filesystem::path planA_ = folder_ / "Plan A.cpd";
  const std::filesystem::path planB_ = folder_ / "Plan B.cpd";
  SharedOutput output_;
};

TEST_F(EndToEndTest, ASaveIsReadBeforeTheHostsCallReturns) {
  auto program = StartProgram();
  auto host = StartHost("one");
  const std::string done = "one save 0x00000000 host-references 0 addin-references 1 open-calls 0";
  const struct {
    const char* what;
    std::string event;
  } saves[] = {{"first save", "vigilor added " + planA_.string()}, {"second save", "vigilor changed " + planA_.string()}};
  for (const auto& row : saves) {
    SCOPED_TRACE(row.what);
    const std::size_t before = output_.lines.size();
    EXPECT_EQ(Ask(*host, "one", "save " + planA_.string()), done);
    const auto since = output_.lines.begin() + static_cast<std::ptrdiff_t>(before);
    const auto answered = std::find(since, output_.lines.end(), done);
    const auto read = std::find(since, output_.lines.end(), "vigilor read " + planA_.string());
    const auto event = std::find(since, output_.lines.end(), row.event);
    EXPECT_LT(read, answered);
    EXPECT_LT(event, answered);
  }
  EXPECT_EQ(Ask(*host, "one", "quit"), "one quit host-references 0 addin-references 0 can-unload 0x00000000");
  EXPECT_EQ(host->Wait(), 0);
}

TEST_F(EndToEndTest, ASaveWhileTheProgramIsStoppedIsReadOnceItGoesOn) {
  auto program = StartProgram();
  auto host = StartHost("one");
  // Stopped for longer than the send's limit: the host's call returns at that limit.
  ASSERT_EQ(::kill(program->pid(), SIGSTOP), 0);
  EXPECT_EQ(Ask(*host, "one", "save " + planA_.string()),
            "one save 0x00000000 host-references 0 addin-references 1 open-calls 0");
  EXPECT_EQ(output_.Count("vigilor read "), 0u);
  ASSERT_EQ(::kill(program->pid(), SIGCONT), 0);
  EXPECT_EQ(output_.Next("vigilor added "), "vigilor added " + planA_.string());
  EXPECT_EQ(output_.Count("vigilor read " + planA_.string()), 1u);
  EXPECT_EQ(Ask(*host, "one", "quit"), "one quit host-references 0 addin-references 0 can-unload 0x00000000");
  EXPECT_EQ(host->Wait(), 0);
}

TEST_F(EndToEndTest, AnActivationLeavesTheEngineUntouched) {
  auto program = StartProgram();
  auto host = StartHost("one");
  EXPECT_EQ(Ask(*host, "one", "activate " + planA_.string()),
            "one activate 0x00000000 host-references 0 addin-references 1 open-calls 0");
  program->Send("files");
  EXPECT_EQ(output_.Next("vigilor "), "vigilor files 0");
  EXPECT_EQ(output_.Count("vigilor read "), 0u);
}

TEST_F(EndToEndTest, AnOpenRequestReachesOnlyTheHostOfTheDocument) {
  auto program = StartProgram();
  auto one = StartHost("one");
  auto two = StartHost("two");
  EXPECT_EQ(Ask(*one, "one", "set-host"), "one set-host 0x00000000 host-references 1 addin-references 1 open-calls 0");
  EXPECT_EQ(Ask(*two, "two", "set-host"), "two set-host 0x00000000 host-references 1 addin-references 1 open-calls 0");
  Ask(*one, "one", "activate " + planA_.string());
  Ask(*two, "two", "activate " + planB_.string());

  const struct {
    const char* what;
    std::string path;  // as the program writes it
    std::string answer;
    int openedByOne;
    int openedByTwo;
  } requests[] = {
      {"the first host's document", planA_.string(), "vigilor open answer 1", 1, 0},
      {"the second host's document in other letter case", folder_.path().string() + "/plan b.CPD",
       "vigilor open answer 1", 1, 1},
      {"a document no host has open", (folder_ / "Plan C.cpd").string(), "vigilor open answer 0 asked 2", 1, 1},
  };
  for (const auto& row : requests) {
    SCOPED_TRACE(row.what);
    program->Send("open " + row.path);
    EXPECT_TRUE(output_.Next("vigilor open ").starts_with(row.answer));
    EXPECT_EQ(output_.Count("one open-document"), static_cast<std::size_t>(row.openedByOne));
    EXPECT_EQ(output_.Count("two open-document"), static_cast<std::size_t>(row.openedByTwo));
  }
  // The hosts' references are where they were.
  EXPECT_EQ(Ask(*one, "one", "status"), "one status 0x00000000 host-references 1 addin-references 1 open-calls 1");
  EXPECT_EQ(Ask(*two, "two", "status"), "two status 0x00000000 host-references 1 addin-references 1 open-calls 1");
  EXPECT_EQ(Ask(*one, "one", "release-host"),
            "one release-host 0x00000000 host-references 0 addin-references 1 open-calls 1");
  // Without its host interface the add-in still takes the request, and nobody is called.
  program->Send("open " + planA_.string());
  EXPECT_TRUE(output_.Next("vigilor open ").starts_with("vigilor open answer 1"));
  EXPECT_EQ(output_.Count("one open-document"), 1u);
}

TEST_F(EndToEndTest, AHostThatSavesWhileOpeningDoesNotDeadlock) {
  auto program = StartProgram();
  auto host = StartHost("one", "save");
  Ask(*host, "one", "set-host");
  Ask(*host, "one", "activate " + planA_.string());
  program->Send("open " + planA_.string());
  const std::string answer = output_.Next("vigilor open ");
  EXPECT_EQ(answer, "vigilor open answer 1 asked 1");
  // The program read the saved document while it was still waiting for the answer.
  const std::size_t read = output_.Position("vigilor read " + planA_.string());
  EXPECT_LT(output_.Position("one open-document 1"), read);
  EXPECT_LT(read, output_.Position(answer));
}

// A virtual X server of its own, or none where Xvfb cannot start (its display is
// then empty).
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // The write end is the one descriptor Xvfb is to inherit: it writes its number there.
    ::fcntl(ends[1], F_SETFD, 0);
    std::vector<std::string> words{"Xvfb",      "-displayfd", std::to_string(ends[1]), "-screen", "0",
                                   "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(ends[0]);
      return;
    }
    std::string number;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (!number.ends_with('\n') && Clock::now() < deadline) {
      pollfd ready{ends[0], POLLIN, 0};
      if (::poll(&ready, 1, 500) <= 0) continue;
      char buffer[16];
      const ssize_t size = ::read(ends[0], buffer, sizeof buffer);
      if (size <= 0) break;
      number.append(buffer, static_cast<std::size_t>(size));
    }
    ::close(ends[0]);
    if (number.size() > 1 && number.ends_with('\n')) display_ = ":" + number.substr(0, number.size() - 1);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() { End(); }

  const std::string& display() const { return display_; }

  // The server ends at once, as a desktop ends its session.
  void End() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sockets of the alarm program's hidden window in the runtime folder (the hosts
// have windows of their own there).
int WindowSockets(const std::filesystem::path& folder) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    count += entry->is_socket() && entry->path().filename().string().starts_with(
                                       "{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}");
  }
  return count;
}

// The desktop ends its session by ending the X server right after the add-in told
// the alarm program of a save: the program ends as SIGTERM ends it, so the document
// is in its settings, the next start keeps it, and the hidden window is gone.
TEST_F(EndToEndTest, TheEndOfTheDisplayRightAfterASaveKeepsTheDocument) {
  VirtualDisplay display;
  if (display.display().empty()) GTEST_SKIP() << "Xvfb cannot start here";
  const std::filesystem::path runtime = folder_ / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("DISPLAY", display.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // In a sanitizer build: the X keyboard library hands strndup a length past the end
  // of its reply, which the sanitizer's strndup check takes for an overflow of ours.
  const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
  const std::string kept = sanitizerOptions != nullptr ? sanitizerOptions : "";
  if (sanitizerOptions != nullptr) ::setenv("ASAN_OPTIONS", (kept + ":intercept_strndup=0").c_str(), 1);
  auto program = std::make_unique<Child>("vigilor", std::vector<std::string>{}, output_);
  if (sanitizerOptions != nullptr) ::setenv("ASAN_OPTIONS", kept.c_str(), 1);
  auto host = StartHost("one");
  // The add-in finds the window once the program has made it.
  std::string answer;
  for (int attempt = 0; attempt < 100; ++attempt) {
    answer = Ask(*host, "one", "save " + planA_.string());
    if (answer == "one save 0x00000000 host-references 0 addin-references 1 open-calls 0" &&
        WindowSockets(runtime) > 0) {
      break;
    }
    ::usleep(100000);
  }
  ASSERT_GT(WindowSockets(runtime), 0) << "the program did not start: " << answer;
  EXPECT_EQ(Ask(*host, "one", "save " + planA_.string()),
            "one save 0x00000000 host-references 0 addin-references 1 open-calls 0");
  display.End();
  EXPECT_EQ(program->Wait(), 1) << "ended as Qt ends it when the display breaks";
  EXPECT_EQ(WindowSockets(runtime), 0) << "the hidden window was left behind";
  const std::filesystem::path settings = folder_ / "config" / "Corvanti" / "CorvantiPellora" / "alarms_settings.xml";
  const auto listed = [&settings, this] {
    return ReadWhole(settings).find("<path>" + planA_.string() + "</path>") != std::string::npos;
  };
  EXPECT_TRUE(listed());

  // The next start, with no display needed, reads the document from the settings and
  // writes it back at its quit.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  program = std::make_unique<Child>("vigilor", std::vector<std::string>{}, output_);
  int quit = -1;
  for (int attempt = 0; attempt < 100 && quit != 0; ++attempt) {
    quit = Child("cp-send-message", {"--quit"}, output_).Wait();
    if (quit != 0) ::usleep(100000);
  }
  EXPECT_EQ(quit, 0);
  EXPECT_EQ(program->Wait(), 0);
  EXPECT_TRUE(listed());
  EXPECT_EQ(Ask(*host, "one", "quit"), "one quit host-references 0 addin-references 0 can-unload 0x00000000");
  for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
}

}  // namespace
}  // namespace CorvantiPellora::Chimlet
