/*
 * Tests how the program starts, using real forked processes, pipes and a runtime folder for each
 * test. It checks how the language settings are read from the current-user registry and that only
 * one program instance runs. StartupTest gives each test a fresh home and runtime folder and
 * builds a CTocsinetApp whose settings path points into that home. RecordingStartup wraps
 * VigilorStartup so that it logs each step name and replaces the frame, show and quit steps with
 * counters; tests then compare the exact step sequence. Processes are kept in order by pipes: one
 * byte signals readiness, and closing a write end wakes every reader. A running start is served by
 * polling its hidden window's descriptor and calling Dispatch.
 */
#include "vigilor/app/startup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_endpoint.h"
#include "platform/named_lock.h"
#include "platform/registry_store.h"
#include "platform/shared_block_name.h"
#include "platform/window_messages_protocol.h"
#include "vigilor/alarms_settings_file.h"
#include "vigilor/tests/test_support.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Platform::RegistryData;
using Platform::RegistryRoot;
using Platform::RegistryStore;
using Testing::ReadTextFile;
using Testing::TempFolder;
using Testing::WriteTextFile;

// A fresh home (and so a fresh current-user registry) and runtime folder per test.
class StartupTest : public testing::Test {
 protected:
  // UseFolderAsHome runs before the app is built, so the app is created in the new home. The
  // lambda captures this and returns settingsFile, a member that is already set before the body
  // runs because members are initialized in declaration order.
  StartupTest() {
    Testing::UseFolderAsHome(home.path());
    CTocsinetApp::Environment environment;
    environment.settingsPath = [this] { return settingsFile; };
    app = std::make_unique<CTocsinetApp>(environment);
  }

  // An ASSERT failure here returns only from this helper, not from the calling test, so callers
  // keep checking afterwards.
  void WriteLanguageValues(const std::vector<std::pair<std::wstring, RegistryData>>& values) {
    RegistryStore registry(RegistryRoot::kCurrentUser);
    ASSERT_EQ(registry.CreateKey(kLanguageSettingsKey), RegistryStore::kSuccess);
    for (const auto& [name, data] : values) {
      ASSERT_EQ(registry.SetValue(kLanguageSettingsKey, name, data), RegistryStore::kSuccess);
    }
  }

  // Passes this test's runtime folder, which is where the language lock is looked for, as
  // LanguageLockHeldByAnotherProcessGivesOnes shows.
  LanguageSettings Read() { return ReadLanguageSettings(RegistryStore(RegistryRoot::kCurrentUser), runtime.path()); }

  TempFolder home;
  TempFolder runtime;
  // The app reads this path through environment.settingsPath, so tests can check whether a start
  // or an exit wrote the file.
  const std::filesystem::path settingsFile = home / "alarms_settings.xml";
  std::unique_ptr<CTocsinetApp> app;
};

// Checks the three fields one by one, so a failure names the field that differs.
void ExpectValues(const LanguageSettings& settings, std::int32_t language, std::int32_t date, std::int32_t time) {
  EXPECT_EQ(settings.language, language);
  EXPECT_EQ(settings.dateFormat, date);
  EXPECT_EQ(settings.timeFormat, time);
}

// A value stored as text, even text that holds a number, counts as absent, and each absent value
// reads as 1. For example, the second case stores L"3" as the language and reads {1, 2, 4}.
TEST_F(StartupTest, LanguageValuesAreTakenOnlyAsNumbers) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::wstring, RegistryData>> values;
    LanguageSettings expected;
  };
  const Case cases[] = {
      {"all three numbers",
       {{L"ActiveLanguageValue", 3u}, {L"ActiveDateFormat", 2u}, {L"ActiveTimeFormat", 4u}},
       {3, 2, 4}},
      {"text in place of a number",
       {{L"ActiveLanguageValue", std::wstring(L"3")}, {L"ActiveDateFormat", 2u}, {L"ActiveTimeFormat", 4u}},
       {1, 2, 4}},
      {"time format missing", {{L"ActiveLanguageValue", 5u}, {L"ActiveDateFormat", 6u}}, {5, 6, 1}},
      {"key without values", {}, {1, 1, 1}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The key is deleted before each case so that values from the previous case cannot carry over.
    // This is why the "key without values" case leaves an empty key, unlike the "no key" check
    // after the loop.
    RegistryStore(RegistryRoot::kCurrentUser).DeleteTree(kLanguageSettingsKey);
    WriteLanguageValues(testCase.values);
    ExpectValues(Read(), testCase.expected.language, testCase.expected.dateFormat, testCase.expected.timeFormat);
  }
  // With no key at all, every field still reads as 1.
  RegistryStore(RegistryRoot::kCurrentUser).DeleteTree(kLanguageSettingsKey);
  SCOPED_TRACE("no key");
  ExpectValues(Read(), 1, 1, 1);
}

// A child process takes the language lock in this runtime folder and keeps it until the parent
// closes release. While the lock is held, reading gives 1, 1, 1 even though other values were just
// written.
TEST_F(StartupTest, LanguageLockHeldByAnotherProcessGivesOnes) {
  WriteLanguageValues({{L"ActiveLanguageValue", 3u}, {L"ActiveDateFormat", 2u}, {L"ActiveTimeFormat", 4u}});
  int locked[2];
  int release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child closes the pipe ends it does not use. When the parent closes release[1], no writer
    // is left and the child's read returns.
    close(locked[0]);
    close(release[1]);
    auto lock = Platform::NamedLock::Create(kLanguageLockName, runtime.path());
    // Reports whether it really owns the lock, so a failure to lock cannot pass for a read that
    // ignores the lock.
    const char ready = lock.owned() ? 'y' : 'n';
    (void)!write(locked[1], &ready, 1);
    char ignored;
    (void)!read(release[0], &ignored, 1);
    // Uses _exit rather than exit, so the forked copy runs none of the test program's atexit
    // handlers or static destructors.
    _exit(0);
  }
  close(locked[1]);
  close(release[0]);
  char ready = 0;
  // Blocks until the child holds the lock, so the Read below runs only while the lock is held.
  ASSERT_EQ(read(locked[0], &ready, 1), 1);
  EXPECT_EQ(ready, 'y');
  ExpectValues(Read(), 1, 1, 1);

  // Once the other process has let go, the same registry is read.
  close(release[1]);
  int status = 0;
  // Waiting for the child to exit ensures the lock has been let go before the second Read; closing
  // the pipe only wakes the child.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ExpectValues(Read(), 3, 2, 4);
  close(locked[0]);
}

// Records the steps; the frame is a fake, every other step is the real one.
class RecordingStartup : public VigilorStartup {
 public:
  using VigilorStartup::VigilorStartup;

  // Step names in call order. Tests compare the whole vector, so an extra, missing or reordered
  // step fails the test.
  std::vector<std::string> steps;
  // The result the fake CreateMainFrame returns; false makes InitInstance stop right after the
  // frame step.
  bool frameCanBeMade = true;
  // Counts ShowMainFrame calls, which the running program makes when a second start reaches it.
  int shown = 0;
  int quits = 0;

 protected:
  void ApplyLanguageSettings() override {
    steps.push_back("language");
    VigilorStartup::ApplyLanguageSettings();
  }
  // Logs after the base call because the entry depends on its result. A true result is logged as
  // "told running" even when the running instance could not be reached, as the lock-without-window
  // test shows.
  bool TellRunningInstance() override {
    const bool told = VigilorStartup::TellRunningInstance();
    steps.push_back(told ? "told running" : "none running");
    return told;
  }
  // Makes no real frame; frameCanBeMade alone decides the result.
  bool CreateMainFrame() override {
    steps.push_back("frame");
    return frameCanBeMade;
  }
  // Logs after the real window has been made, and logs the failed form when its descriptor is
  // negative, so a run with no socket still shows this step.
  void CreateHiddenWindow() override {
    VigilorStartup::CreateHiddenWindow();
    steps.push_back(hiddenWindow()->Descriptor() >= 0 ? "hidden window" : "hidden window failed");
  }
  void MinimizeMainFrame() override { steps.push_back("minimize"); }
  void LoadSettings() override {
    steps.push_back("load");
    VigilorStartup::LoadSettings();
  }
  // Logged before the real save, so the exit test can check that saving comes before the hidden
  // window is destroyed.
  void SaveSettings() override {
    steps.push_back("save");
    VigilorStartup::SaveSettings();
  }
  // Logged before the base destroys the window; after that, hiddenWindow() is null, as the exit
  // test checks.
  void DestroyHiddenWindow() override {
    steps.push_back("destroy hidden window");
    VigilorStartup::DestroyHiddenWindow();
  }
  // Counted instead of acted on, so a running start's reaction to a second start can be checked
  // without a real frame and without ending the test process.
  void ShowMainFrame() override { ++shown; }
  void Quit() override { ++quits; }
};

TEST_F(StartupTest, FirstStartRunsEveryStepInOrderAndExitWritesTheSettings) {
  RecordingStartup startup({runtime.path(), {}});
  ASSERT_TRUE(startup.InitInstance());
  EXPECT_EQ(startup.steps,
            (std::vector<std::string>{"language", "none running", "frame", "hidden window", "minimize", "load"}));
  // Loading a settings file that is not there must not create it; only ExitInstance writes the
  // file.
  EXPECT_FALSE(std::filesystem::exists(settingsFile));

  startup.steps.clear();
  startup.ExitInstance();
  EXPECT_EQ(startup.steps, (std::vector<std::string>{"save", "destroy hidden window"}));
  EXPECT_TRUE(std::filesystem::exists(settingsFile));
  EXPECT_EQ(startup.hiddenWindow(), nullptr);
  // After exit, no hidden-window endpoint is listed in the runtime folder, so a later start finds
  // none running.
  EXPECT_EQ(Platform::EnumerateEndpoints(Platform::kHidenWindowClass, runtime.path()).size(), 0u);
}

// When the frame cannot be made, InitInstance stops right after it, with no hidden window and no
// load, and the following ExitInstance saves nothing.
TEST_F(StartupTest, FrameThatCannotBeMadeEndsStartUpWithoutWritingSettings) {
  RecordingStartup startup({runtime.path(), {}});
  startup.frameCanBeMade = false;
  EXPECT_FALSE(startup.InitInstance());
  startup.ExitInstance();
  EXPECT_EQ(startup.steps, (std::vector<std::string>{"language", "none running", "frame"}));
  EXPECT_FALSE(std::filesystem::exists(settingsFile));
}

TEST_F(StartupTest, UnreadableSettingsFileIsKeptAtExit) {
  const std::string damaged = "<?xml version=\"1.0\"?><boost_serialization>damaged";
  WriteTextFile(settingsFile, damaged);
  RecordingStartup startup({runtime.path(), {}});
  ASSERT_TRUE(startup.InitInstance());
  startup.ExitInstance();
  // After exit, the damaged text sits byte for byte in a file named with ".bad" added, and the
  // settings file now holds something else.
  EXPECT_EQ(ReadTextFile(settingsFile.string() + ".bad"), damaged);
  EXPECT_NE(ReadTextFile(settingsFile), damaged);
}

// The second start is a process of its own: it finds the first one's hidden window,
// which this process serves, and ends without a frame and without the settings.
TEST_F(StartupTest, SecondStartShowsTheFirstAndEnds) {
  // The second process is forked before the first program makes its window, so it
  // shares none of it, and starts once that window is there.
  int firstReady[2];
  ASSERT_EQ(pipe(firstReady), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(firstReady[1]);
    char ignored;
    // If the pipe closes without the go byte, the child exits with 2 so the parent sees a failure.
    if (read(firstReady[0], &ignored, 1) != 1) _exit(2);
    RecordingStartup second({runtime.path(), {}});
    const bool started = second.InitInstance();
    second.ExitInstance();
    // The child's gtest checks would not reach the parent, so it folds them into its exit status.
    // It exits 0 only if it did not start, logged exactly "language" then "told running", and has
    // no hidden window.
    const bool asExpected = !started && second.steps == std::vector<std::string>{"language", "told running"} &&
                            second.hiddenWindow() == nullptr;
    _exit(asExpected ? 0 : 1);
  }
  close(firstReady[0]);

  RecordingStartup first({runtime.path(), {}});
  const bool started = first.InitInstance();
  const char go = 'g';
  // The byte is written before ASSERT_TRUE, so the child is released even if the first start
  // failed and the test returns early.
  EXPECT_EQ(write(firstReady[1], &go, 1), 1);
  close(firstReady[1]);
  ASSERT_TRUE(started);
  ASSERT_NE(first.hiddenWindow()->Descriptor(), -1);

  int status = 0;
  pid_t ended = 0;
  // Serves the first program's window until the second one ends; the bound only
  // stops a broken run.
  for (int round = 0; round < 600 && ended == 0; ++round) {
    // Waits up to 50 ms for a message on the hidden window and dispatches it. 600 rounds of 50 ms
    // bound the wait to about 30 s, plus the time spent dispatching.
    pollfd ready{first.hiddenWindow()->Descriptor(), POLLIN, 0};
    if (poll(&ready, 1, 50) > 0) first.hiddenWindow()->Dispatch();
    // With WNOHANG, waitpid returns 0 while the child still runs, which keeps the loop going.
    ended = waitpid(child, &status, WNOHANG);
  }
  if (ended == 0) {
    // A stuck child is killed and reaped before the test fails, so no process outlives the test.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the second start did not end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The second start's message made the first show its frame exactly once and did not make it
  // quit; nothing has saved the settings yet.
  EXPECT_EQ(first.shown, 1);
  EXPECT_EQ(first.quits, 0);
  EXPECT_FALSE(std::filesystem::exists(settingsFile));
  first.ExitInstance();
}

// Serves startup's hidden window from this thread until end is readable.
void ServeUntilReadable(VigilorStartup& startup, int end) {
  // Blocks with no timeout on both descriptors. end is checked before dispatching, so once end is
  // readable (a byte, or all of its writers closed) no further message is served.
  for (;;) {
    pollfd watched[2] = {{startup.hiddenWindow()->Descriptor(), POLLIN, 0}, {end, POLLIN, 0}};
    // A poll that returns 0 or an error just polls again.
    if (poll(watched, 2, -1) <= 0) continue;
    if (watched[1].revents != 0) return;
    startup.hiddenWindow()->Dispatch();
  }
}

// The instance lock lives beside the settings file.
std::filesystem::path InstanceLockFolder() { return GetAlarmsSettingsPath().parent_path(); }

// Treats a lock that Create reports as already existing as a lock held by another start.
bool InstanceLockHeld() { return Platform::NamedLock::Create(kInstanceLockName, InstanceLockFolder()).existed(); }

// The first start runs in a child and is then stopped, so its socket stays in place but nothing
// reads from it. The second start must give up and report the instance unreachable.
TEST_F(StartupTest, SecondStartWhileTheFirstIsStoppedLeavesWithoutASocket) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    close(ready[0]);
    RecordingStartup running({runtime.path(), {}});
    if (!running.InitInstance()) _exit(1);
    (void)!write(ready[1], "r", 1);
    // No one ever writes to or closes this pipe's write end, so this process serves messages until
    // it is killed.
    int never[2];
    if (pipe(never) != 0) _exit(2);
    ServeUntilReadable(running, never[0]);
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  // SIGSTOP leaves the process, its lock and its listening window in place while it answers
  // nothing.
  ASSERT_EQ(kill(first, SIGSTOP), 0);

  // A stopped program answers nothing: the send's limit is only made short here.
  Platform::SetDefaultSendTimeout(std::chrono::milliseconds(200));
  RecordingStartup second({runtime.path(), {}, std::chrono::milliseconds(400)});
  const bool started = second.InitInstance();
  // Counted before ExitInstance. Only the stopped first start's window is listed, which shows the
  // second start made none.
  const std::size_t windows = Platform::EnumerateEndpoints(Platform::kHidenWindowClass, runtime.path()).size();
  second.ExitInstance();
  // Restores the 5 s limit so later tests in this process are not affected.
  Platform::SetDefaultSendTimeout(std::chrono::seconds(5));
  // The stopped child is killed and reaped, so none is left behind.
  kill(first, SIGKILL);
  kill(first, SIGCONT);
  waitpid(first, nullptr, 0);

  EXPECT_FALSE(started);
  EXPECT_EQ(second.steps, (std::vector<std::string>{"language", "told running"}));
  EXPECT_TRUE(second.instanceUnreachable()) << "no answer: it says so, and its process fails";
  EXPECT_EQ(windows, 1u);
  EXPECT_FALSE(std::filesystem::exists(settingsFile));
}

// Ten processes try to start at the same moment. Each writes 'r' if it runs or 'l' if it leaves,
// and the one that runs later writes, as a digit, how many times it was shown.
TEST_F(StartupTest, TenStartsTogetherLeaveExactlyOneProgram) {
  constexpr int kStarts = 10;
  int go[2];
  int results[2];
  int release[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kStarts; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each child closes its own write ends of go and release, so only the parent's closes can
      // wake the readers.
      close(go[1]);
      close(release[1]);
      char ignored;
      (void)!read(go[0], &ignored, 1);
      RecordingStartup start({runtime.path(), {}});
      if (!start.InitInstance()) {
        (void)!write(results[1], "l", 1);
        _exit(0);
      }
      (void)!write(results[1], "r", 1);
      // The start that runs serves the others' messages until the parent closes release.
      ServeUntilReadable(start, release[0]);
      // Written as one ASCII digit; with 10 starts the expected count is 9, which gives '9'.
      const char shown = static_cast<char>('0' + start.shown);
      (void)!write(results[1], &shown, 1);
      start.ExitInstance();
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(release[0]);
  // All of them wake up at once.
  close(go[1]);
  std::string outcomes;
  for (int i = 0; i < kStarts; ++i) {
    char outcome = 0;
    if (read(results[0], &outcome, 1) != 1) break;
    outcomes.push_back(outcome);
  }
  // The running start is released only after all ten outcomes have been read, so every start has
  // finished its InitInstance by then.
  close(release[1]);
  char shown = 0;
  // This can only be the running start's digit, since every other child has already written its
  // single byte.
  const bool reported = read(results[0], &shown, 1) == 1;
  for (const pid_t child : children) waitpid(child, nullptr, 0);
  close(results[0]);
  close(results[1]);

  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'r'), 1) << outcomes;
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'l'), kStarts - 1) << outcomes;
  ASSERT_TRUE(reported);
  EXPECT_EQ(shown, '0' + kStarts - 1) << "every other start showed the one that runs";
}

// The instance lock is let go exactly when the hidden window closes, whether that happens through
// Close or through ExitInstance, and a next start then runs.
TEST_F(StartupTest, InstanceLockGoesExactlyWithTheHiddenWindow) {
  struct Case {
    const char* name;
    bool closeEarly;  // HidenWindow::Close before exit, as a shut-down that still waits would
  };
  for (const Case& testCase : {Case{"closed early", true}, Case{"destroyed at exit", false}}) {
    SCOPED_TRACE(testCase.name);
    RecordingStartup first({runtime.path(), {}});
    ASSERT_TRUE(first.InitInstance());
    EXPECT_TRUE(InstanceLockHeld());
    if (testCase.closeEarly) {
      // Closing early sets the descriptor to -1, and the checks below show the lock and the listed
      // endpoint go with it.
      first.hiddenWindow()->Close();
      EXPECT_EQ(first.hiddenWindow()->Descriptor(), -1);
    } else {
      first.ExitInstance();
    }
    EXPECT_FALSE(InstanceLockHeld());
    EXPECT_TRUE(Platform::EnumerateEndpoints(Platform::kHidenWindowClass, runtime.path()).empty());

    RecordingStartup next({runtime.path(), {}});
    EXPECT_TRUE(next.InitInstance());
    // steps[1] is the entry written by TellRunningInstance, the second step logged.
    EXPECT_EQ(next.steps[1], "none running");
    next.ExitInstance();
    first.ExitInstance();
  }
}

TEST_F(StartupTest, AStartNeverRunsBesideOneThatHoldsTheLockWithoutAWindow) {
  // The holder could not make its window (or has not yet): nothing to tell, and still
  // no second program.
  const Platform::NamedLock holder = Platform::NamedLock::Create(kInstanceLockName, InstanceLockFolder());
  ASSERT_TRUE(holder.owned());
  RecordingStartup second({runtime.path(), {}, std::chrono::milliseconds(100)});
  EXPECT_FALSE(second.InitInstance());
  EXPECT_EQ(second.steps, (std::vector<std::string>{"language", "told running"}));
  EXPECT_EQ(second.hiddenWindow(), nullptr);
  EXPECT_TRUE(second.instanceUnreachable()) << "it says so, and its process fails";
}

// Two starts that share the settings but no usable runtime folder of the usual kind.
TEST_F(StartupTest, TwoStartsNeverBothRunWhateverTheRuntimeFolder) {
  // gethostname gets one byte less than the buffer, so the zero-filled last byte always ends the
  // name.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // This home fell back once already, so nothing here touches the machine's /tmp.
  const std::filesystem::path fallback = home / ".cache" / (std::string("corvanti-run-") + host);
  std::filesystem::create_directories(fallback);
  ASSERT_EQ(chmod(fallback.c_str(), 0700), 0);
  const std::filesystem::path planted = home / "planted";
  struct Case {
    const char* name;
    const char* variable;
    std::function<bool()> make;  // false: cannot be made here
    bool reachable;              // whether the second start can tell the first
  };
  const Case cases[] = {
      {"session folder gone", "XDG_RUNTIME_DIR", [] { return true; }, true},
      {"session folder of another user", "XDG_RUNTIME_DIR", [&] {
         // Only root can give the folder to another owner, so for other users this case is
         // skipped.
         if (geteuid() != 0) return false;
         std::filesystem::create_directory(planted);
         // The folder is made writable by anyone and owned by a different user and group (65534).
         return chmod(planted.c_str(), 0777) == 0 && chown(planted.c_str(), 65534, 65534) == 0;
       }, true},
      {"own runtime folder is a file", "CORVANTI_RUNTIME_DIR", [&] {
         WriteTextFile(planted, "x");
         return true;
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(planted);
    // A case that cannot be set up here is skipped without failing.
    if (!c.make()) continue;
    // Unsetting first leaves the case's variable as the only runtime setting in force; the third
    // case sets CORVANTI_RUNTIME_DIR itself.
    unsetenv("CORVANTI_RUNTIME_DIR");
    setenv(c.variable, planted.c_str(), 1);
    // No runtime folder is given, so both starts use whatever the environment points to.
    RecordingStartup first({{}, {}, std::chrono::milliseconds(200)});
    RecordingStartup second({{}, {}, std::chrono::milliseconds(200)});
    const bool firstRuns = first.InitInstance();
    const bool secondRuns = second.InitInstance();
    EXPECT_TRUE(firstRuns);
    EXPECT_FALSE(secondRuns);
    // A reachable first start is shown once. When its runtime folder is a file it has no socket,
    // so the second start tells nothing and reports the instance unreachable.
    EXPECT_EQ(first.shown, c.reachable ? 1 : 0);
    EXPECT_EQ(second.instanceUnreachable(), !c.reachable);
    if (!c.reachable) {
      ASSERT_NE(first.hiddenWindow(), nullptr);
      EXPECT_EQ(first.hiddenWindow()->Descriptor(), -1);
      // The window keeps the failure text, which includes the system message for a path that is
      // not a directory.
      EXPECT_NE(first.hiddenWindow()->failure().find("Not a directory"), std::string::npos)
          << first.hiddenWindow()->failure();
    }
    second.ExitInstance();
    first.ExitInstance();
    // In every case, no "corvanti" entry is left inside the planted path.
    EXPECT_FALSE(std::filesystem::exists(planted / "corvanti"));
    unsetenv(c.variable);
  }
  std::filesystem::remove_all(planted);
}

// A start made while the running program writes its settings at its exit: the window
// is still there but answers nothing; once the old program let the lock go, the start
// runs.
TEST_F(StartupTest, AStartDuringTheOldProgramsExitRunsOnceItEnded) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t old = fork();
  ASSERT_GE(old, 0);
  if (old == 0) {
    close(ready[0]);
    RecordingStartup running({runtime.path(), {}});
    if (!running.InitInstance()) _exit(1);
    (void)!write(ready[1], "r", 1);
    // Ending: it serves nothing more, and once the new start knocks it writes its
    // settings and lets everything go.
    pollfd knock{running.hiddenWindow()->Descriptor(), POLLIN, 0};
    // Waits only until a message is readable and does not dispatch it, so the new start gets no
    // answer while the old one exits.
    while (poll(&knock, 1, -1) <= 0) {
    }
    running.ExitInstance();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  RecordingStartup next({runtime.path(), {}});
  // InitInstance must wait out the unanswered knock until the old process lets the lock go, and
  // then run as a first start.
  const bool runs = next.InitInstance();
  int status = 0;
  waitpid(old, &status, 0);
  EXPECT_TRUE(runs);
  EXPECT_FALSE(next.instanceUnreachable());
  EXPECT_EQ(next.steps, (std::vector<std::string>{"language", "none running", "frame", "hidden window", "minimize",
                                                  "load"}));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The lock is now held by next.
  EXPECT_TRUE(InstanceLockHeld());
  next.ExitInstance();
}

// Makes a start at the moment another one holds its instance lock but has no window
// yet: just before its main frame.
class StartupWithEarlyRival : public RecordingStartup {
 public:
  using RecordingStartup::RecordingStartup;
  // Runs once, just before the frame is made.
  std::function<void()> beforeFrame;

 protected:
  bool CreateMainFrame() override {
    // std::exchange empties beforeFrame before calling it, so a later CreateMainFrame call does
    // not run it again.
    if (beforeFrame) std::exchange(beforeFrame, {})();
    return RecordingStartup::CreateMainFrame();
  }
};

// The first start cannot make the lock beside the settings (in lockFolder) and takes
// the one in the runtime folder; makeRoom then lets the lock beside the settings be
// made. A start meanwhile, before the first has a window, takes that lock and still
// does not run; one made once the window is there tells it; and once the first has
// ended a start runs.
void ExpectOneProgramWhenTheFirstGotOnlyTheFallbackLock(const std::filesystem::path& runtime,
                                                        const std::filesystem::path& lockFolder,
                                                        const std::function<void()>& makeRoom) {
  StartupWithEarlyRival first({runtime, {}, std::chrono::seconds(10), lockFolder});
  bool earlyRuns = true;
  bool earlyUnreachable = false;
  bool earlyTookTheLockBesideTheSettings = false;
  // Runs inside first.InitInstance, after first holds the fallback lock and before it has a
  // window.
  first.beforeFrame = [&] {
    makeRoom();
    RecordingStartup early({runtime, {}, std::chrono::milliseconds(200), lockFolder});
    earlyRuns = early.InitInstance();
    earlyUnreachable = early.instanceUnreachable();
    early.ExitInstance();
    // Checked after early's ExitInstance, so the lock file beside the settings outlives the start
    // that made it.
    earlyTookTheLockBesideTheSettings =
        std::filesystem::exists(Platform::RuntimeObjectFile(lockFolder, "lock.", kInstanceLockName));
  };
  ASSERT_TRUE(first.InitInstance());
  EXPECT_TRUE(earlyTookTheLockBesideTheSettings);
  EXPECT_FALSE(earlyRuns) << "two programs ran";
  EXPECT_TRUE(earlyUnreachable) << "nothing to tell yet: it says so, and its process fails";

  RecordingStartup later({runtime, {}, std::chrono::seconds(10), lockFolder});
  EXPECT_FALSE(later.InitInstance()) << "two programs ran";
  EXPECT_EQ(later.steps, (std::vector<std::string>{"language", "told running"}));
  EXPECT_EQ(first.shown, 1);
  later.ExitInstance();
  first.ExitInstance();

  // Once first has ended, a start must run, so no lock may stay held.
  RecordingStartup next({runtime, {}, std::chrono::milliseconds(200), lockFolder});
  EXPECT_TRUE(next.InitInstance()) << "a start is kept out for good";
  next.ExitInstance();
}

// The settings folder's file system has no inode left at the first start (a small
// tmpfs in a mount namespace of a child, so the machine's mounts stay as they are), or
// the folder is not there yet; a moment later it can hold the lock.
TEST_F(StartupTest, TwoStartsNeverBothRunWhenTheLockBesideTheSettingsCouldNotBeMadeAtFirst) {
  {
    SCOPED_TRACE("settings folder missing at the first start");
    const std::filesystem::path lockFolder = home / "settings";
    // The folder is created only inside beforeFrame, so it exists from the early start on.
    ExpectOneProgramWhenTheFirstGotOnlyTheFallbackLock(runtime.path(), lockFolder,
                                                       [&] { std::filesystem::create_directory(lockFolder); });
  }
  SCOPED_TRACE("settings file system full at the first start");
  const std::filesystem::path lockFolder = home / "full";
  std::filesystem::create_directory(lockFolder);
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(said[0]);
    // Exit code 77, with the reason sent down the pipe, means this machine cannot run the case;
    // the parent turns it into a skip.
    const auto skip = [&](const std::string& why) {
      (void)!write(said[1], why.data(), why.size());
      _exit(77);
    };
    if (unshare(CLONE_NEWNS) != 0) skip(std::string("no mount namespace of its own: ") + std::strerror(errno));
    // Making / recursively private keeps the tmpfs mount below from spreading to other mount
    // namespaces.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip(std::string("mounts cannot be made private: ") + std::strerror(errno));
    }
    // nr_inodes=16 gives the tmpfs very few inodes, so creating files soon fails with ENOSPC.
    if (mount("tmpfs", lockFolder.c_str(), "tmpfs", 0, "size=256k,nr_inodes=16,mode=0700") != 0) {
      skip(std::string("no tmpfs can be mounted: ") + std::strerror(errno));
    }
    std::vector<std::filesystem::path> fillers;
    // Creates up to 64 empty files and stops at ENOSPC; any other error skips the case.
    for (int i = 0; i < 64; ++i) {
      const std::filesystem::path filler = lockFolder / ("filler" + std::to_string(i));
      const int descriptor = open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (descriptor < 0) {
        if (errno != ENOSPC) skip(std::string("the tmpfs cannot be filled: ") + std::strerror(errno));
        break;
      }
      close(descriptor);
      fillers.push_back(filler);
    }
    // Zero files or all 64 both show the inodes did not run out, so both cases skip.
    if (fillers.empty() || fillers.size() == 64) skip("the tmpfs did not run out of inodes");
    ExpectOneProgramWhenTheFirstGotOnlyTheFallbackLock(runtime.path(), lockFolder,
                                                       [&] { std::filesystem::remove(fillers.front()); });
    // HasFailure reports this child's own failures; they reach the parent only as exit status 1.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  close(said[1]);
  std::string why;
  char buffer[256];
  // Reads until end of file, which comes once the child's write end is closed, at the latest when
  // it exits.
  for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;) {
    why.append(buffer, static_cast<std::size_t>(got));
  }
  close(said[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Only the child's skip code turns into a skip; any other code counts as a pass or a failure.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << why;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
