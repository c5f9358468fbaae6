/*
 * Tests MessageEndpoint together with FindEndpoint, EnumerateEndpoints and the send functions,
 * each test inside the fixture's own socket folder. Endpoints either serve on their own thread
 * (kByOwnThread) or are served by this test thread while it waits in a send (kByDescriptor), and
 * the tests check the answers, the send statuses and which files are left in the folder. Some
 * tests write raw frames through RawClient to check how the wire format is enforced. Others start
 * the cp_message_probe binary so that two processes send to each other. Tests that switch to
 * another user skip unless run as root.
 */
#include "platform/message_endpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/win32_exception.h"
#include "platform/tests/message_test_support.h"
#include "platform/tests/serving_run.h"

// Passed to posix_spawn so the spawned shell gets this process's environment.
extern char** environ;

namespace CorvantiPellora::Platform {
namespace {

using namespace std::chrono_literals;
using Serving = MessageEndpoint::Serving;
using Testing::Header;
using Testing::Le;
using Testing::MessageBody;
using Testing::RawClient;

// Limit for sends that are expected to time out; the hung-endpoint test checks that each one takes
// at least this long.
constexpr std::chrono::milliseconds kShortLimit = 300ms;
// Generous: a send that works answers at once; this only bounds one that does not.
constexpr std::chrono::milliseconds kLongLimit = 10s;

// Sets only the number, wParam and lParam; dwData and data keep WindowMessage's defaults.
WindowMessage Plain(std::uint32_t number, std::uint64_t wParam = 0, std::int64_t lParam = 0) {
  WindowMessage message;
  message.message = number;
  message.wParam = wParam;
  message.lParam = lParam;
  return message;
}

// The handler ignores the message and returns the same value every time, so an answer shows which
// endpoint served the send.
MessageHandler Answering(std::int64_t answer) {
  return [answer](const WindowMessage&) { return answer; };
}

// Runs the probe with arguments; while it runs, pumped (if any) is served from this
// thread. Returns what the probe printed.
std::string RunProbe(const std::vector<std::string>& arguments, MessageEndpoint* pumped = nullptr) {
  // Only the printed text of RunServing's result is kept.
  return Testing::RunServing(CP_BINARY_DIR "/bin/cp_message_probe", arguments, pumped).printed;
}

// Each test gets a fresh SocketFolder, so its endpoints and the files they sweep are kept apart
// from other tests.
class MessageEndpointTest : public ::testing::Test {
 protected:
  std::filesystem::path Folder() const { return folder_.path(); }

  Testing::SocketFolder folder_;
};

TEST_F(MessageEndpointTest, FindsEndpointsByClassAndTitle) {
  // The class holds '/', '@', '%', a space and a non-ASCII letter; its row in the cases below
  // shows it is still found by an exact match.
  const std::wstring odd = L"odd/cl@ss %\u00e9";
  MessageEndpoint one(L"cp.a", L"one", Answering(1), Serving::kByOwnThread, Folder());
  // Held on the heap so it can be destroyed partway through the test, below.
  auto two = std::make_unique<MessageEndpoint>(L"cp.a", L"two", Answering(2), Serving::kByOwnThread, Folder());
  // "cp.ab" starts with "cp.a"; the rows for "cp.a" and "cp." show that a class must match
  // exactly, not by prefix.
  MessageEndpoint other(L"cp.ab", L"one", Answering(3), Serving::kByOwnThread, Folder());
  MessageEndpoint oddOne(odd, L"one", Answering(4), Serving::kByOwnThread, Folder());

  const struct {
    std::wstring windowClass;
    std::wstring title;
    std::int64_t answer;  // 0: none found
  } cases[] = {
      {L"cp.a", L"one", 1}, {L"cp.a", L"two", 2}, {L"cp.ab", L"one", 3}, {odd, L"one", 4},
      {L"cp.a", L"three", 0}, {L"cp.ab", L"two", 0}, {L"cp.", L"one", 0}, {L"cp.a", L"", 0},
  };
  for (const auto& row : cases) {
    // The wide strings are narrowed one code unit at a time; this is only for the trace text.
    SCOPED_TRACE(std::string(row.windowClass.begin(), row.windowClass.end()) + " " +
                 std::string(row.title.begin(), row.title.end()));
    const auto found = FindEndpoint(row.windowClass, row.title, Folder());
    // Not finding an endpoint is expected exactly when the row's answer is 0; a mismatch ends the
    // test here.
    ASSERT_EQ(found.has_value(), row.answer != 0);
    if (found) {
      EXPECT_EQ(SendMessage(*found, Plain(WM_USER)), row.answer);
    }
  }
  // Enumeration lists only "cp.a" endpoints, leaving out "cp.ab" and the odd class, in sorted
  // order, hence the min/max pair.
  EXPECT_EQ(EnumerateEndpoints(L"cp.a", Folder()), (std::vector{std::min(one.Address(), two->Address()),
                                                                std::max(one.Address(), two->Address())}));
  // Copied before the reset, which destroys the endpoint that owns the address.
  const std::filesystem::path gone = two->Address();
  two.reset();
  // Destroying an endpoint removes its socket file, and it then drops out of enumeration and
  // lookup.
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_EQ(EnumerateEndpoints(L"cp.a", Folder()), std::vector{one.Address()});
  EXPECT_EQ(FindEndpoint(L"cp.a", L"two", Folder()), std::nullopt);
}

TEST_F(MessageEndpointTest, StaleSocketsAreRemoved) {
  MessageEndpoint live(L"cp.a", L"live", Answering(1), Serving::kByOwnThread, Folder());
  // Sockets whose process ended without removing them.
  auto leaveStale = [this](const std::string& name) {
    const std::filesystem::path path = Folder() / name;
    // Bound but never listened on, then closed: the socket file remains, but any connect to it is
    // refused.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socket);
    return path;
  };
  // One stale socket is swept by enumeration and the other by a send to it.
  const std::filesystem::path listed = leaveStale("cp.a@999999.0");
  const std::filesystem::path sentTo = leaveStale("cp.a@999999.1");
  // A regular file with a socket-like name: it is not removed, and a send to it still fails as
  // kNoEndpoint.
  const std::filesystem::path notASocket = Folder() / "cp.a@999999.2";
  std::ofstream(notASocket) << "x";

  // A refused connection reports kNoEndpoint and removes the stale file (next line).
  EXPECT_EQ(SendMessageTimeout(sentTo, Plain(WM_USER), kLongLimit).status, SendStatus::kNoEndpoint);
  EXPECT_FALSE(std::filesystem::exists(sentTo));
  EXPECT_EQ(EnumerateEndpoints(L"cp.a", Folder()), std::vector{live.Address()});
  EXPECT_FALSE(std::filesystem::exists(listed));
  EXPECT_TRUE(std::filesystem::exists(notASocket));
  EXPECT_EQ(SendMessageTimeout(notASocket, Plain(WM_USER), kLongLimit).status, SendStatus::kNoEndpoint);
  EXPECT_TRUE(std::filesystem::exists(notASocket));
}

TEST_F(MessageEndpointTest, CarriesEachKindOfMessageAndItsSignedAnswer) {
  const std::uint32_t registered = RegisterWindowMessage(L"message-endpoint-test message");
  std::vector<WindowMessage> received;
  // Both halves in the answer; wraps around instead of overflowing at the extremes.
  const auto answerFor = [](const WindowMessage& message) {
    // All arithmetic is unsigned and wraps. For example, wParam 5 and lParam -6 give 5 * -10^12 -
    // 6 = -5000000000006 once cast back to int64.
    constexpr auto kFactor = static_cast<std::uint64_t>(-1000000000000);
    return static_cast<std::int64_t>(message.wParam * kFactor + static_cast<std::uint64_t>(message.lParam));
  };
  MessageEndpoint endpoint(
      L"cp.a", L"echo",
      [&received, &answerFor](const WindowMessage& message) {
        received.push_back(message);
        return answerFor(message);
      },
      Serving::kByDescriptor, Folder());

  // The data holds a zero byte and 0xFF, and dwData uses all 64 bits, so the test shows both
  // arrive unchanged.
  WindowMessage copyData = Plain(WM_COPYDATA, 77, 0);
  copyData.dwData = 0xFEDCBA9876543210u;
  copyData.data = {0, 1, 2, 0xFF};
  // A message that is not WM_COPYDATA but still has dwData and data; its expected form has
  // neither, so both are dropped on the way.
  WindowMessage dataElsewhere = Plain(0x1234, 1, 2);
  dataElsewhere.dwData = 9;
  dataElsewhere.data = {1};
  // Exactly kMaxCopyDataBytes is accepted; one byte more is refused in the next test.
  WindowMessage biggest = Plain(WM_COPYDATA);
  biggest.data.assign(kMaxCopyDataBytes, 0xA5);

  const struct {
    const char* what;
    WindowMessage sent;
    WindowMessage expected;
  } cases[] = {
      {"WM_USER", Plain(WM_USER, 5, -6), Plain(WM_USER, 5, -6)},
      {"message 0", Plain(0, 0, 1), Plain(0, 0, 1)},
      {"copy data", copyData, copyData},
      {"copy data without bytes", Plain(WM_COPYDATA, 1, 0), Plain(WM_COPYDATA, 1, 0)},
      {"largest copy data", biggest, biggest},
      {"data only travels with WM_COPYDATA", dataElsewhere, Plain(0x1234, 1, 2)},
      {"registered", Plain(registered, 3, INT64_MIN + 5), Plain(registered, 3, INT64_MIN + 5)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // Cleared so that the size check counts only this row's send.
    received.clear();
    // Sent from the serving thread itself: the waiting send serves the endpoint.
    const SendResult result = SendMessageTimeout(endpoint.Address(), row.sent, kLongLimit);
    EXPECT_EQ(result.status, SendStatus::kAnswered);
    // Compared with the answer for the expected message, because the handler sees only what
    // arrived.
    EXPECT_EQ(result.answer, answerFor(row.expected));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, row.expected.message);
    EXPECT_EQ(received[0].wParam, row.expected.wParam);
    EXPECT_EQ(received[0].lParam, row.expected.lParam);
    EXPECT_EQ(received[0].dwData, row.expected.dwData);
    EXPECT_EQ(received[0].data, row.expected.data);
  }
}

TEST_F(MessageEndpointTest, RegisteredMessagesTravelByName) {
  // The probe numbers its names in another order; the handler sees this process's number.
  const std::wstring name = L"{3890C5D8-D554-42e5-BA14-74C4DDE06196}";
  // This process's number for the name; the handler must see this number, whatever number the
  // probe gave it.
  const std::uint32_t here = RegisterWindowMessage(name);
  std::vector<std::uint32_t> seen;
  MessageEndpoint endpoint(
      L"cp.a", L"named",
      [&seen](const WindowMessage& message) {
        seen.push_back(message.message);
        return static_cast<std::int64_t>(message.wParam) * 100 + message.lParam;
      },
      Serving::kByDescriptor, Folder());
  // The probe gets the name with "42E5" where this side registered "42e5", and the handler still
  // sees the number registered here. The printed answer is the handler's wParam * 100 + lParam.
  EXPECT_EQ(RunProbe({"send", Folder().string(), "cp.a", "named", "{3890C5D8-D554-42E5-BA14-74C4DDE06196}", "10000"},
                     &endpoint),
            "answered 296\n");
  EXPECT_EQ(seen, std::vector{here});
}

TEST_F(MessageEndpointTest, MessagesThatCannotTravelAreNotSent) {
  int calls = 0;
  MessageEndpoint endpoint(L"cp.a", L"t", [&calls](const WindowMessage&) { return ++calls; }, Serving::kByDescriptor,
                           Folder());
  WindowMessage tooBig = Plain(WM_COPYDATA);
  tooBig.data.assign(kMaxCopyDataBytes + 1, 0);
  // Steps down from kLastRegisteredMessage until a number has no registered name, giving a number
  // in the registered range that names nothing.
  std::uint32_t unregistered = kLastRegisteredMessage;
  while (RegisteredMessageName(unregistered)) --unregistered;
  // A number past the registered range, an unregistered number within it, and copy data one byte
  // over the limit.
  for (const WindowMessage& message : {Plain(kLastRegisteredMessage + 1), Plain(unregistered), tooBig}) {
    SCOPED_TRACE(message.message);
    const SendResult result = SendMessageTimeout(endpoint.Address(), message, kLongLimit);
    EXPECT_EQ(result.status, SendStatus::kInvalidMessage);
    EXPECT_EQ(result.answer, 0);
  }
  // Each refused message stopped before it reached the handler.
  EXPECT_EQ(calls, 0);
}

// The exception from the handler does not reach the sender: the send still counts as answered,
// with 0.
TEST_F(MessageEndpointTest, AFailingHandlerAnswersZero) {
  MessageEndpoint endpoint(
      L"cp.a", L"t", [](const WindowMessage&) -> std::int64_t { throw std::runtime_error("handler failed"); },
      Serving::kByOwnThread, Folder());
  const SendResult result = SendMessageTimeout(endpoint.Address(), Plain(WM_USER), kLongLimit);
  EXPECT_EQ(result.status, SendStatus::kAnswered);
  EXPECT_EQ(result.answer, 0);
}

TEST_F(MessageEndpointTest, ASendToAHungEndpointGivesUpAfterItsLimit) {
  // Served by this thread, which does not serve it while the other thread sends.
  MessageEndpoint unserved(L"cp.a", L"unserved", Answering(7), Serving::kByDescriptor, Folder());
  std::promise<void> release;
  // Shared, so the handler lambda can hold a copy and wait on it without the promise.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> hungCalls{0};
  MessageEndpoint hung(
      L"cp.a", L"hung",
      [released, &hungCalls](const WindowMessage& message) -> std::int64_t {
        // Only the first call blocks; later calls, such as the one after the release, answer at
        // once.
        if (hungCalls++ == 0) released.wait();
        return static_cast<std::int64_t>(message.wParam);
      },
      Serving::kByOwnThread, Folder());

  for (const std::filesystem::path& address : {unserved.Address(), hung.Address()}) {
    SCOPED_TRACE(address.string());
    SendResult result;
    std::chrono::steady_clock::duration took{};
    // Sent from another thread and joined without sending from here, so this thread never serves
    // "unserved" while the send waits.
    std::thread sender([&] {
      const auto start = std::chrono::steady_clock::now();
      result = SendMessageTimeout(address, Plain(WM_USER, 1), kShortLimit);
      took = std::chrono::steady_clock::now() - start;
    });
    sender.join();
    EXPECT_EQ(result.status, SendStatus::kTimedOut);
    EXPECT_EQ(result.answer, 0);
    EXPECT_GE(took, kShortLimit);
    // The upper bound only catches a send that ignores its limit.
    EXPECT_LT(took, kShortLimit + 5s);
  }

  // The process-wide limit applies to sends that name none.
  SetDefaultSendTimeout(kShortLimit);
  std::int64_t answer = -1;
  // SendMessage returns only the answer, which is 0 after a timeout.
  std::thread([&] { answer = SendMessage(unserved.Address(), Plain(WM_USER, 1)); }).join();
  // The setting is process-wide, so it is set back before checking that DefaultSendTimeout reads
  // back the new value.
  SetDefaultSendTimeout(5s);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(DefaultSendTimeout(), 5s);

  // Both go on serving: the late answers fall on closed connections.
  release.set_value();
  // The released first call answers its closed connection; this new send is answered with wParam
  // 8.
  EXPECT_EQ(SendMessageTimeout(hung.Address(), Plain(WM_USER, 8), kLongLimit).answer, 8);
  // Sent from this thread, which serves "unserved" while it waits, so "unserved" answers with 7.
  EXPECT_EQ(SendMessageTimeout(unserved.Address(), Plain(WM_USER), kLongLimit).answer, 7);
}

TEST_F(MessageEndpointTest, MalformedFramesCloseOnlyTheirConnection) {
  std::atomic<int> calls{0};
  MessageEndpoint endpoint(
      L"cp.a", L"t",
      [&calls](const WindowMessage& message) {
        ++calls;
        return static_cast<std::int64_t>(message.wParam) + 1;
      },
      Serving::kByOwnThread, Folder());
  // A good request that is still on its way while bad ones come and go.
  const std::string pending = Header(2, 34) + MessageBody(WM_USER, "", 41, 0);
  RawClient slow(endpoint.Address());
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.Write(pending.substr(0, 20)));

  // A well-formed request that the malformed rows are built from.
  const std::string good = Header(2, 34) + MessageBody(WM_USER, "", 1, 0);
  const struct {
    const char* what;
    std::string bytes;
    bool endWriting;
  } cases[] = {
      {"wrong magic", "XXXX" + good.substr(4), false},
      {"unknown kind", Header(7, 34) + MessageBody(WM_USER, "", 1, 0), false},
      {"answer as a request", Header(4, 8) + Le(1, 8), false},
      {"oversized", Header(2, 0x10000000) + std::string(1000, 'x'), false},
      {"hello with a body", Header(1, 1) + "x", false},
      {"header cut short", good.substr(0, 7), true},
      {"body cut short", good.substr(0, 30), true},
      {"lengths that do not add up", Header(2, 35) + MessageBody(WM_USER, "", 1, 0) + "x", false},
      {"registered number on the wire", Header(2, 34) + MessageBody(0xC001, "", 1, 0), false},
      {"data with WM_USER", Header(2, 35) + MessageBody(WM_USER, "", 1, 0, 0, "x"), false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    RawClient client(endpoint.Address());
    ASSERT_TRUE(client.connected());
    client.Write(row.bytes);
    // For truncated frames the write side is shut, so the endpoint sees the end of input rather
    // than a wait.
    if (row.endWriting) client.EndWriting();
    bool closed = false;
    // Each bad connection is closed without a single byte of answer.
    EXPECT_EQ(client.ReadAll(closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(calls, 0);

  // The rest of the pending frame still completes its request: wParam 41 is answered with 42 in a
  // kind-4 frame with an 8-byte value.
  ASSERT_TRUE(slow.Write(pending.substr(20)));
  bool closed = false;
  EXPECT_EQ(slow.ReadAll(closed), Header(4, 8) + Le(42, 8));
  EXPECT_TRUE(closed);
  // The endpoint still serves new sends: wParam 2 is answered with 3.
  EXPECT_EQ(SendMessageTimeout(endpoint.Address(), Plain(WM_USER, 2), kLongLimit).answer, 3);
  // A hello is answered with the title alone.
  RawClient hello(endpoint.Address());
  // A hello (kind 1) with an empty body gets kind 3, whose 1-byte body is the title "t".
  hello.Write(Header(1, 0));
  EXPECT_EQ(hello.ReadAll(closed), Header(3, 1) + "t");
}

TEST_F(MessageEndpointTest, PeersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  std::atomic<int> calls{0};
  MessageEndpoint endpoint(
      L"cp.a", L"t", [&calls](const WindowMessage&) { return ++calls + 100; }, Serving::kByOwnThread, Folder());
  // Only this test lets another user reach the socket: refusing it is the endpoint's
  // own check.
  ASSERT_EQ(::chmod(Folder().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(endpoint.Address().c_str(), 0666), 0);
  // A complete WM_USER request with wParam 0.
  const std::string request = Header(2, 34) + MessageBody(WM_USER, "", 0, 0);

  const pid_t child = ::fork();
  if (child == 0) {
    // Exit code 100 means the child could not switch user, which the exit-status check also
    // reports as a failure.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    RawClient client(endpoint.Address());
    if (!client.connected()) ::_exit(10);
    client.Write(request);
    bool closed = false;
    const std::string answer = client.ReadAll(closed);
    ::_exit(!answer.empty() ? 11 : !closed ? 12 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not connect, 11: was answered, 12: was not closed";
  EXPECT_EQ(calls, 0);

  RawClient own(endpoint.Address());
  own.Write(request);
  bool closed = false;
  // This process's own request is the handler's first call, so it is answered with 1 + 100 = 101.
  EXPECT_EQ(own.ReadAll(closed), Header(4, 8) + Le(101, 8));
}

TEST_F(MessageEndpointTest, SendsBetweenTwoProcessesNestWithoutDeadlock) {
  // WM_USER+1 from the probe is answered by asking the probe (WM_USER+2), whose
  // handler asks back here (WM_USER+3) while this side's send still waits.
  std::vector<std::uint32_t> order;
  const std::filesystem::path folder = Folder();
  MessageEndpoint here(
      L"cp.here", L"here",
      [&order, &folder](const WindowMessage& message) -> std::int64_t {
        // Records the offset from WM_USER, so the expected order {1, 3} means +1 arrived first and
        // +3 arrived while the handler for +1 was still inside its send.
        order.push_back(message.message - WM_USER);
        if (message.message == WM_USER + 3) return 5;
        const auto probe = FindEndpoint(L"cp.probe", L"probe", folder);
        if (!probe) return -1;
        const SendResult result = SendMessageTimeout(*probe, Plain(WM_USER + 2), kLongLimit);
        // The probe prints its answer to WM_USER+1, which is the probe's answer to WM_USER+2 plus
        // 100; a printed 115 therefore means the probe answered 15.
        return result.status == SendStatus::kAnswered ? result.answer + 100 : -2;
      },
      Serving::kByDescriptor, folder);
  EXPECT_EQ(RunProbe({"reenter", folder.string(), "cp.here", "here"}, &here), "answered 115\n");
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(MessageEndpointTest, DescriptorsAreClosedOnExec) {
  MessageEndpoint byDescriptor(L"cp.a", L"one", Answering(1), Serving::kByDescriptor, Folder());
  MessageEndpoint byThread(L"cp.a", L"two", Answering(2), Serving::kByOwnThread, Folder());
  // An accepted connection that waits for the rest of its frame.
  RawClient waiting(byThread.Address());
  waiting.Write(Header(2, 34));
  ASSERT_EQ(FindEndpoint(L"cp.a", L"two", Folder()), byThread.Address());
  // One socket pair left inheritable shows that the listing sees sockets.
  int inherited[2];
  // Created without close-on-exec, so exactly these two sockets should appear in the child's
  // listing.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, inherited), 0);

  int output[2];
  // Close-on-exec on both ends; the dup2 onto stdout gives the child a descriptor without that
  // flag.
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The shell lists its own descriptors, $$ being the shell's process.
  const char* argv[] = {"/bin/sh", "-c", "ls -l /proc/$$/fd", nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string listing;
  char buffer[4096];
  for (ssize_t size; (size = ::read(output[0], buffer, sizeof buffer)) > 0;) listing.append(buffer, size);
  ::close(output[0]);
  ::waitpid(child, nullptr, 0);
  ::close(inherited[0]);
  ::close(inherited[1]);

  std::size_t sockets = 0;
  // Each socket descriptor's link target in /proc contains "socket:".
  for (std::size_t at = listing.find("socket:"); at != std::string::npos; at = listing.find("socket:", at + 1)) {
    ++sockets;
  }
  // Exactly two means that no listening, accepted or connected endpoint socket was inherited.
  EXPECT_EQ(sockets, 2u) << listing;
  // No anonymous-inode descriptors of any kind (such as epoll or eventfd ones) were inherited
  // either.
  EXPECT_EQ(listing.find("anon_inode"), std::string::npos) << listing;
}

TEST_F(MessageEndpointTest, TheSocketAndItsTitleAre0600WhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The umask applies only while the endpoint is created, and is restored right after.
    const mode_t before = ::umask(mask);
    MessageEndpoint window(L"cp.a", L"t", Answering(1), Serving::kByDescriptor, Folder());
    ::umask(before);
    // The title file is named after the socket with "@title" appended.
    const std::filesystem::path title = window.Address().native() + "@title";
    for (const std::filesystem::path& file : {window.Address(), title}) {
      struct stat state {};
      ASSERT_EQ(::lstat(file.c_str(), &state), 0) << file;
      // The permission bits are 0600 for each of the three umasks, so they do not depend on it.
      EXPECT_EQ(state.st_mode & 07777, 0600u) << file;
    }
  }
}

TEST_F(MessageEndpointTest, RefusesNamesAndFoldersItCannotUse) {
  const struct {
    const char* what;
    std::wstring windowClass;
    std::wstring title;
    std::filesystem::path folder;
    std::uint32_t code;
  } cases[] = {
      {"empty class", L"", L"t", Folder(), EINVAL},
      {"class too long", std::wstring(257, L'c'), L"t", Folder(), ENAMETOOLONG},
      {"title too long", L"c", std::wstring(129, L'\u00e9'), Folder(), ENAMETOOLONG},
      {"socket name too long", std::wstring(100, L'c'), L"t", Folder(), ENAMETOOLONG},
      {"no such folder", L"c", L"t", Folder() / "absent", ENOENT},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    try {
      MessageEndpoint endpoint(row.windowClass, row.title, Answering(0), Serving::kByDescriptor, row.folder);
      // Reached only if construction did not throw.
      ADD_FAILURE() << "created at " << endpoint.Address();
    } catch (const CPCommon::Win32Exception& error) {
      EXPECT_EQ(error.code(), row.code);
    }
  }
  // Refused constructions leave no files behind in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(Folder()));
}

}  // namespace
}  // namespace CorvantiPellora::Platform
