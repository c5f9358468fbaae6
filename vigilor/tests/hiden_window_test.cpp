/*
 * Tests the hidden message window that takes document events and commands from other processes.
 * HidenWindowTest builds a CTocsinetApp whose opener records each path it is asked to read. It
 * then feeds the window copy-data records, either directly through Send or through the
 * cp-send-message tool via RunTool while this thread serves the window. SetUp points the home and
 * runtime folders into a temporary folder and hands one fixture document to the app. It then
 * clears the listener log and the opener record, so each test sees only what it caused. The cases
 * check payload length and event number, which paths reach the opener, which callbacks fire, and
 * how a window that cannot be created reports the reason.
 */
#include "vigilor/hiden_window.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/text_conversion.h"
#include "common/win32_exception.h"
#include "platform/message_endpoint.h"
#include "platform/tests/document_event_bytes.h"
#include "platform/tests/serving_run.h"
#include "vigilor/document_key.h"
#include "vigilor/document_opener.h"
#include "vigilor/tests/document_listener.h"
#include "vigilor/tests/test_support.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Platform::CopyDataRecord;
using Platform::WindowMessage;
using Testing::DocumentListener;
using Testing::TempFolder;

// The payload carries UTF-16, so the path's UTF-8 bytes go through wide text first. A character
// outside the basic plane comes out as a surrogate pair.
std::u16string Utf16(const std::filesystem::path& path) {
  return CPCommon::WideToUtf16(CPCommon::Utf8ToWide(path.string()));
}

std::vector<std::uint8_t> Payload(std::int32_t event, const std::u16string& path) {
  return Platform::Testing::DocumentEventBytes(event, path);
}

class HidenWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    Testing::UseFolderAsHome(folder.path());
    // The window's runtime folder is read from CORVANTI_RUNTIME_DIR, so it must be set before any
    // Initialize. TearDown removes it so it does not carry over into later tests.
    setenv("CORVANTI_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    Testing::WriteFixtureDocument(watched);
    app.OnFileSaved(CPCommon::Utf8ToWide(watched.string()));
    // OnFileSaved may already have logged or opened something; clearing both here keeps that out
    // of every test's expectations.
    listener.log.clear();
    opened.clear();
  }
  void TearDown() override { unsetenv("CORVANTI_RUNTIME_DIR"); }

  CTocsinetApp::Environment Environment() {
    CTocsinetApp::Environment environment;
    environment.settingsPath = [this] { return folder / "alarms_settings.xml"; };
    // A fixed clock keeps any time the app derives the same from run to run.
    environment.clock = [] { return std::int64_t{1781000000}; };
    // The program's own opener, watched: which paths it is asked to read.
    environment.openDocument = [this](const std::filesystem::path& path) {
      // The path is recorded before opening, so it appears in opened even when OpenDocument then
      // fails, as in the case of a file that is no document.
      opened.push_back(path.string());
      return OpenDocument(path);
    };
    return environment;
  }

  bool Send(const std::vector<std::uint8_t>& bytes) {
    // The record's size is the vector's own length, so a shortened or lengthened vector exercises
    // the window's length check. bytes must stay alive until OnCopyData returns.
    const CopyDataRecord record{0, static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    return window.OnCopyData(0, &record);
  }

  // Runs cp-send-message with arguments while this thread serves the window.
  // Returns its exit status; printed takes its standard output.
  int RunTool(const std::vector<std::string>& arguments, std::string& printed, bool serve = true) {
    // With serve false, no window is handed over and nothing answers the tool; the timeout case at
    // the end relies on this.
    Platform::Testing::ProgramRun run =
        Platform::Testing::RunServing(CP_BINARY_DIR "/bin/cp-send-message", arguments, serve ? &window : nullptr);
    printed = std::move(run.printed);
    return run.status;
  }

  TempFolder folder;
  // runtimeFolder and watched are built from folder, so they must be declared after it. app comes
  // after opened because the lambdas from Environment capture this and use both folder and opened.
  const std::filesystem::path runtimeFolder = folder / "run";
  const std::filesystem::path watched = folder / "Watched.cpd";
  std::vector<std::string> opened;
  CTocsinetApp app{Environment()};
  DocumentListener listener;
  HidenWindow window;
};

TEST_F(HidenWindowTest, RegistersItsMessagesByTheirNames) {
  EXPECT_EQ(MsgOpenDocument, Platform::RegisterWindowMessage(L"{25CF4C12-9420-4a28-A22B-CDE3A3245458}"));
  EXPECT_EQ(MsgQuit, Platform::RegisterWindowMessage(L"{988E5DB2-6FDE-478e-9590-03714F01AB40}"));
  EXPECT_EQ(MsgProxySettingsChanged, Platform::RegisterWindowMessage(L"{3890C5D8-D554-42e5-BA14-74C4DDE06196}"));
  // A set of size 3 proves that the three registered numbers are all distinct.
  EXPECT_EQ((std::set<std::uint32_t>{MsgOpenDocument, MsgQuit, MsgProxySettingsChanged}).size(), 3u);
  EXPECT_NE(MsgQuit, 0u);
}

TEST_F(HidenWindowTest, DocumentEventsOfTheAddin) {
  const std::filesystem::path fresh2 = folder / "Fresh2.cpd";
  const std::filesystem::path fresh3 = folder / "Fresh3.cpd";
  const std::filesystem::path wide = folder / "Plan \xF0\x9F\x98\x80 \xC3\x9C.cpd";  // a surrogate pair in UTF-16
  const std::filesystem::path broken = folder / "Broken.cpd";
  const std::filesystem::path pipe = folder / "Pipe.cpd";
  // A path of exactly 260 code units fills the field with no zero left.
  const std::size_t nameLength = 260 - folder.path().string().size() - 1;
  const std::filesystem::path longest = folder / (std::string(nameLength - 4, 'n') + ".cpd");
  ASSERT_EQ(Utf16(longest).size(), 260u);
  for (const auto& document : {fresh2, fresh3, wide, longest}) Testing::WriteFixtureDocument(document);
  Testing::WriteTextFile(broken, "not a document");
  // Opening a named pipe for reading waits until a writer appears, which is the case the window
  // must never fall into.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  // watched3 is the reference payload of 524 bytes; the first two rows make it one byte shorter
  // and one byte longer, and the window must refuse both.
  std::vector<std::uint8_t> watched3 = Payload(3, Utf16(watched));
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool answer;
    std::string read;  // the path the opener was asked to read, if any
    std::vector<std::string> log;
  } cases[] = {
      {"523 bytes", {watched3.begin(), watched3.end() - 1}, false, "", {}},
      {"525 bytes", [&] { auto bytes = watched3; bytes.push_back(0); return bytes; }(), false, "", {}},
      {"no bytes", {}, false, "", {}},
      {"event 0", Payload(0, Utf16(fresh2)), true, "", {}},
      {"event 1 of an unwatched document", Payload(1, Utf16(fresh2)), true, "", {}},
      {"event 7", Payload(7, Utf16(watched)), false, "", {}},
      {"event -1", Payload(-1, Utf16(watched)), false, "", {}},
      {"event 2 of an unwatched document", Payload(2, Utf16(fresh2)), true, fresh2, {"added " + fresh2.string()}},
      {"event 3 of an unwatched document", Payload(3, Utf16(fresh3)), true, fresh3, {"added " + fresh3.string()}},
      {"event 2 of a watched document", Payload(2, Utf16(watched)), true, watched, {"changed " + watched.string()}},
      {"event 3 of a watched document", watched3, true, watched, {"changed " + watched.string()}},
      {"a path beyond the basic plane", Payload(3, Utf16(wide)), true, wide, {"added " + wide.string()}},
      {"no terminating zero", Payload(3, Utf16(longest)), true, longest, {"added " + longest.string()}},
      // Opening these would wait for a writer, or read for ever.
      {"a named pipe", Payload(3, Utf16(pipe)), false, "", {}},
      {"a device", Payload(3, u"/dev/zero"), false, "", {}},
      {"a folder", Payload(2, Utf16(folder.path())), false, "", {}},
      {"no such file", Payload(2, Utf16(folder / "Absent.cpd")), false, "", {}},
      {"an empty path", Payload(3, u""), false, "", {}},
      {"a file that is no document", Payload(3, Utf16(broken)), false, broken, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    listener.log.clear();
    opened.clear();
    EXPECT_EQ(Send(row.bytes), row.answer);
    // An empty read means the opener must not have been called at all; otherwise it was called
    // exactly once with that path.
    EXPECT_EQ(opened, row.read.empty() ? std::vector<std::string>{} : std::vector{row.read});
    EXPECT_EQ(listener.log, row.log);
  }
  // Five files: the watched one from SetUp plus fresh2, fresh3, wide and longest, each added by a
  // row. The broken file was read but never added.
  EXPECT_EQ(app.GetAlarmsManager()->GetFiles().size(), 5u);

  // A record that claims 524 bytes but carries no data, and a missing record, must both be refused
  // without logging anything.
  const CopyDataRecord nullData{0, 524, nullptr};
  EXPECT_FALSE(window.OnCopyData(0, &nullData));
  EXPECT_FALSE(window.OnCopyData(0, nullptr));
  EXPECT_TRUE(listener.log.empty());
}

TEST_F(HidenWindowTest, ADocumentThatCanNoLongerBeReadKeepsWhatWasLoaded) {
  FiredAlarmList before;
  ASSERT_TRUE(app.GetAlarmsManager()->CollectAlarms(watched, before, AlarmPredicate()));
  ASSERT_FALSE(before.empty());
  // The document was read in SetUp. Overwriting it with text that is no document makes both events
  // 2 and 3 fail, while the alarms collected earlier stay as they were and no change is reported.
  Testing::WriteTextFile(watched, "damaged");
  for (const std::int32_t event : {2, 3}) {
    SCOPED_TRACE(event);
    EXPECT_FALSE(Send(Payload(event, Utf16(watched))));
  }
  FiredAlarmList after;
  ASSERT_TRUE(app.GetAlarmsManager()->CollectAlarms(watched, after, AlarmPredicate()));
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(listener.log.empty());
}

// The add-in's path is a link that another process points at a document and at a
// named pipe in turn, as fast as it can. Checking the name and opening it later let
// an open wait for a writer for ever; every event must end, whatever it found.
TEST_F(HidenWindowTest, ALinkSwappedToAPipeNeverBlocks) {
  const std::filesystem::path real = folder / "Real.cpd";
  const std::filesystem::path pipe = folder / "Pipe";
  const std::filesystem::path link = folder / "Swapped.cpd";
  const std::filesystem::path nextLink = folder / "Swapped.next";
  Testing::WriteFixtureDocument(real);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_symlink(real, link);

  constexpr int kEvents = 300;
  std::atomic<int> ended{0};
  std::atomic<int> read{0};
  // The sender sends the same event 300 times. read counts the events the window answered true,
  // and ended counts every event that returned.
  std::thread sender([&] {
    const std::vector<std::uint8_t> event = Payload(3, Utf16(link));
    for (int i = 0; i < kEvents; ++i) {
      if (Send(event)) ++read;
      ++ended;
    }
  });
  // A read that waits in open() on the pipe is let go by a writer that opens it; one
  // that is opened without waiting holds it for an instant only, so the writer looks
  // only once the sender has made no progress over many swaps.
  constexpr int kSwapsWithoutProgress = 20000;
  int stuckSince = 0;
  int lastEnded = 0;
  int blockedReads = 0;
  // Each swap makes a fresh link and renames it over the old one, so the link path always exists
  // and only its target changes. Even swaps point it at the pipe and odd swaps at the document.
  for (int swap = 0; ended < kEvents; ++swap) {
    std::filesystem::remove(nextLink);
    std::filesystem::create_symlink(swap % 2 == 0 ? pipe : real, nextLink);
    std::filesystem::rename(nextLink, link);
    const int now = ended;
    // Any new ended count resets stuckSince; only 20000 swaps with no finished event lead to the
    // pipe check.
    if (now != lastEnded) {
      lastEnded = now;
      stuckSince = swap;
    } else if (swap - stuckSince >= kSwapsWithoutProgress) {
      // A non-blocking open for writing on a pipe succeeds only while some reader has it open. So
      // success after a long stall means a read is stuck in open(), and this open also releases
      // that read.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        ++blockedReads;
        ::close(writer);
      }
      stuckSince = swap;
    }
  }
  sender.join();
  // Any stall that a writer had to release counts as a failure, even though the sender then
  // finished.
  EXPECT_EQ(blockedReads, 0);
  EXPECT_EQ(ended, kEvents);
  // What was read was the document, under the name the add-in gave.
  EXPECT_LE(read, kEvents);
  const PathList files = app.GetAlarmsManager()->GetFiles();
  if (read > 0) {
    // When something was read, the file list holds the key of the link's own name, not the target
    // it pointed at.
    EXPECT_NE(std::find(files.begin(), files.end(), KeyPath(MakeFileKey(link))), files.end());
  }
}

TEST_F(HidenWindowTest, MessagesCallWhatTheProgramHandedIn) {
  const std::uint32_t unknown = Platform::RegisterWindowMessage(L"hiden-window-test other");
  // With handlers set, only WM_USER, MsgQuit and MsgProxySettingsChanged call anything.
  // MsgOpenDocument without a payload, the unknown message and WM_USER + 1 call nothing.
  const std::uint32_t messages[] = {Platform::WM_USER, MsgQuit, MsgProxySettingsChanged,
                                    MsgOpenDocument,   unknown, Platform::WM_USER + 1};
  // Nothing happens while no function is set.
  for (const std::uint32_t number : messages) {
    WindowMessage message;
    message.message = number;
    EXPECT_EQ(window.WindowProc(message), 0);
  }

  std::vector<std::string> calls;
  window.SetShowMainWindow([&] { calls.push_back("show"); });
  window.SetQuit([&] { calls.push_back("quit"); });
  // The program's own component may be missing; the next message tries again.
  window.SetProxySettingsChanged([&] {
    calls.push_back("proxy");
    // The handler throws. WindowProc and the direct OnProxySettingsChanged call must still return
    // 0, and the second "proxy" shows the handler stays set after throwing.
    throw CPCommon::Win32Exception(CPCommon::Win32Exception::kModuleNotFound, "libTextwire.so: missing");
  });
  for (const std::uint32_t number : messages) {
    WindowMessage message;
    message.message = number;
    message.wParam = 1;
    message.lParam = 2;
    EXPECT_EQ(window.WindowProc(message), 0) << number;
  }
  EXPECT_EQ(window.OnProxySettingsChanged(0, 0), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "quit", "proxy", "proxy"}));
}

TEST_F(HidenWindowTest, AnotherProcessFindsTheWindowAndGetsItsAnswers) {
  std::vector<std::string> calls;
  window.SetShowMainWindow([&] { calls.push_back("show"); });
  window.SetQuit([&] { calls.push_back("quit"); });
  window.SetProxySettingsChanged([&] { calls.push_back("proxy"); });
  ASSERT_TRUE(window.Initialize());
  // Initialize makes the window findable by these two strings. A row below uses a different title,
  // and the tool then exits with 1.
  ASSERT_TRUE(Platform::FindEndpoint(L"{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}", L"Alarms hiden window"));
  const std::filesystem::path fresh = folder / "Fresh.cpd";
  Testing::WriteFixtureDocument(fresh);
  const std::string pipe = (folder / "Pipe.cpd").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string printed;
    std::vector<std::string> calls;
    std::vector<std::string> log;
  } cases[] = {
      {{"--user"}, 0, "answer 0\n", {"show"}, {}},
      {{"--first", "--user"}, 0, "answer 0\n", {"show"}, {}},
      {{"--quit"}, 0, "answer 0\n", {"quit"}, {}},
      {{"--proxy-settings-changed"}, 0, "answer 0\n", {"proxy"}, {}},
      {{"--document-event", "3", fresh.string()}, 0, "answer 1\n", {}, {"added " + fresh.string()}},
      {{"--document-event", "3", fresh.string()}, 0, "answer 1\n", {}, {"changed " + fresh.string()}},
      {{"--document-event", "7", fresh.string()}, 0, "answer 0\n", {}, {}},
      {{"--document-event", "3", pipe}, 0, "answer 0\n", {}, {}},
      {{"--title", "Alarms hidden window", "--user"}, 1, "", {}, {}},
      {{"--document-event", "3", std::string(300, 'p')}, 2, "", {}, {}},
      {{"--user", "--quit"}, 2, "", {}, {}},
  };
  // The rows share one app and run in order. The second event 3 on fresh reports "changed" because
  // the first row added it.
  for (const auto& row : cases) {
    // SCOPED_TRACE labels each row by its last argument.
    SCOPED_TRACE(row.arguments.back());
    calls.clear();
    listener.log.clear();
    std::string printed;
    EXPECT_EQ(RunTool(row.arguments, printed), row.status);
    EXPECT_EQ(printed, row.printed);
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(listener.log, row.log);
  }

  // A window whose program does not serve it answers nothing: the sender gives up.
  calls.clear();
  std::string printed;
  // Without serving and with a 300 timeout, the tool gets no answer and exits with 3.
  EXPECT_EQ(RunTool({"--first", "--timeout", "300", "--user"}, printed, false), 3);
  EXPECT_EQ(printed, "") << "no answer, so no answer line beside the reason";
  // The late message still reaches the window, as it would have in its turn.
  for (int i = 0; i < 100 && calls.empty(); ++i) {
    pollfd ready{window.Descriptor(), POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) window.Dispatch();
  }
  EXPECT_EQ(calls, std::vector<std::string>{"show"});
}

TEST_F(HidenWindowTest, AWindowThatCannotBeCreatedIsNotReported) {
  // A runtime folder under /proc cannot be made, so Initialize fails. Descriptor must then be -1,
  // and Dispatch must return without doing anything.
  setenv("CORVANTI_RUNTIME_DIR", "/proc/cannot-be-made", 1);
  EXPECT_FALSE(window.Initialize());
  EXPECT_EQ(window.Descriptor(), -1);
  window.Dispatch();
}

TEST_F(HidenWindowTest, AWindowThatCannotBeCreatedKeepsTheSystemsReason) {
  TempFolder place;
  Testing::WriteTextFile(place / "file", "x");
  const struct {
    const char* what;
    std::filesystem::path folder;
    const char* reason;
  } cases[] = {
      {"a file in place of the folder", place / "file", "Not a directory"},
      {"a folder that is gone", place / "gone", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HidenWindow failing;
    // failure() must keep the system's own error text: a regular file where a folder should be
    // gives ENOTDIR's text, and a missing folder gives ENOENT's.
    EXPECT_FALSE(failing.Initialize(HidenWindow::MessageEndpoint::Serving::kByDescriptor, c.folder));
    EXPECT_NE(failing.failure().find(c.reason), std::string::npos) << failing.failure();
  }
  HidenWindow made;
  // The same call on an existing folder succeeds and leaves failure empty.
  EXPECT_TRUE(made.Initialize(HidenWindow::MessageEndpoint::Serving::kByDescriptor, place.path()));
  EXPECT_EQ(made.failure(), "");
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
