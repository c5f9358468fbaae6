// Endpoints under faults: a busy owner, racing creation and clean-up, connections
// that never finish, and a process out of descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_endpoint.h"
#include "platform/tests/child_process.h"
#include "platform/tests/message_test_support.h"

namespace CorvantiPellora::Platform {
namespace {

using namespace std::chrono_literals;
using Serving = MessageEndpoint::Serving;
using Testing::Header;
using Testing::Le;
using Testing::MessageBody;
using Testing::RawClient;

// Generous: only bounds a run that went wrong.
constexpr std::chrono::milliseconds kLongLimit = 10s;

WindowMessage Plain(std::uint32_t number, std::uint64_t wParam = 0) {
  WindowMessage message;
  message.message = number;
  message.wParam = wParam;
  return message;
}

std::string Request(std::uint64_t wParam) { return Header(2, 34) + MessageBody(WM_USER, "", wParam, 0); }
std::string AnswerFrame(std::int64_t answer) { return Header(4, 8) + Le(static_cast<std::uint64_t>(answer), 8); }

bool IsSocket(const std::filesystem::path& path) {
  struct stat state {};
  return ::lstat(path.c_str(), &state) == 0 && S_ISSOCK(state.st_mode);
}

// Serves endpoint from this thread until done() holds; false when kLongLimit passed
// first.
template <class Done>
bool ServeUntil(MessageEndpoint& endpoint, Done done) {
  const auto giveUp = std::chrono::steady_clock::now() + kLongLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    pollfd ready{endpoint.Descriptor(), POLLIN, 0};
    if (::poll(&ready, 1, 20) > 0) endpoint.Dispatch();
  }
  return true;
}

class MessageEndpointFaultsTest : public ::testing::Test {
 protected:
  std::filesystem::path Folder() const { return folder_.path(); }

  Testing::SocketFolder folder_;
};

TEST_F(MessageEndpointFaultsTest, ABusyEndpointIsFoundAtOnceAndALateRequestIsStillHandled) {
  // Nobody serves it while the other thread looks and sends.
  std::vector<std::string> received;
  MessageEndpoint busy(
      L"cp.a", L"busy",
      [&received](const WindowMessage& message) {
        received.emplace_back(message.data.begin(), message.data.end());
        return 1;
      },
      Serving::kByDescriptor, Folder());
  MessageEndpoint other(L"cp.a", L"other", [](const WindowMessage&) { return 2; }, Serving::kByDescriptor, Folder());

  std::optional<std::filesystem::path> found;
  std::optional<std::filesystem::path> notThere;
  SendResult sent;
  std::thread([&] {
    // No time at all for a hello: the title is read without the owner.
    found = FindEndpoint(L"cp.a", L"busy", Folder(), 0ms);
    notThere = FindEndpoint(L"cp.a", L"absent", Folder(), 0ms);
    WindowMessage copy;
    copy.message = WM_COPYDATA;
    copy.data = {'s', 'a', 'v', 'e'};
    sent = SendMessageTimeout(busy.Address(), copy, 50ms);
  }).join();
  EXPECT_EQ(found, busy.Address());
  EXPECT_EQ(notThere, std::nullopt);
  EXPECT_EQ(sent.status, SendStatus::kTimedOut);

  // Once free, the endpoint reads what the sender left before giving up.
  EXPECT_TRUE(ServeUntil(busy, [&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<std::string>{"save"});
}

TEST_F(MessageEndpointFaultsTest, CreationAndCleanUpInTwoProcessesNeverLoseASocketFile) {
  // The other process lists, finds and sends without pause, removing what it takes for
  // stale; this one makes endpoints and checks that each is there to stay.
  Signal started;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    started.Raise();
    for (int round = 0;; ++round) {
      for (const std::filesystem::path& address : EnumerateEndpoints(L"cp.race", Folder())) {
        SendMessageTimeout(address, Plain(WM_USER), 1ms);
      }
      FindEndpoint(L"cp.race", L"x", Folder(), 1ms);
      if (round % 16 == 0 && ::getppid() == 1) ::_exit(0);
    }
  }
  ASSERT_TRUE(started.Wait());
  int lost = 0;
  std::vector<std::unique_ptr<MessageEndpoint>> kept;
  for (int round = 0; round < 3000; ++round) {
    auto endpoint =
        std::make_unique<MessageEndpoint>(L"cp.race", L"x", [](const WindowMessage&) { return 1; },
                                          Serving::kByOwnThread, Folder());
    if (!IsSocket(endpoint->Address())) ++lost;
    kept.push_back(std::move(endpoint));
    // A few stay alive while the other process goes on; the rest go at once.
    if (kept.size() > 4) kept.erase(kept.begin());
  }
  for (const auto& endpoint : kept) {
    if (!IsSocket(endpoint->Address())) ++lost;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(lost, 0);
  std::vector<std::filesystem::path> listed = EnumerateEndpoints(L"cp.race", Folder());
  EXPECT_EQ(listed.size(), kept.size());
  kept.clear();
  EXPECT_TRUE(std::filesystem::is_empty(Folder()));
}

// A socket file at address whose listener is gone: connecting to it is refused.
bool LeaveRefusingSocket(const std::filesystem::path& address) {
  const int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, address.c_str(), sizeof where.sun_path - 1);
  const bool made = ::bind(bound, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
  ::close(bound);
  return made;
}

TEST_F(MessageEndpointFaultsTest, ARefusingSocketIsStaleOnlyWhenNoLiveEndpointOwnsIt) {
  // A socket whose listener is gone, and beside it a title file whose lock this test
  // holds as a closing endpoint would.
  const std::filesystem::path address = Folder() / "cp.a@999999.0";
  ASSERT_TRUE(LeaveRefusingSocket(address));
  const std::filesystem::path title = address.string() + "@title";
  const int owner = ::open(title.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(owner, 0);
  ASSERT_EQ(::flock(owner, LOCK_EX), 0);

  EXPECT_TRUE(EnumerateEndpoints(L"cp.a", Folder()).empty());
  EXPECT_EQ(SendMessageTimeout(address, Plain(WM_USER), kLongLimit).status, SendStatus::kNoEndpoint);
  EXPECT_TRUE(IsSocket(address)) << "owned: left to its endpoint";

  ::close(owner);
  EXPECT_TRUE(EnumerateEndpoints(L"cp.a", Folder()).empty());
  EXPECT_FALSE(std::filesystem::exists(address));
  EXPECT_FALSE(std::filesystem::exists(title));
}

TEST_F(MessageEndpointFaultsTest, OnlyARegularTitleFileOfOursKeepsARefusingSocket) {
  // What no endpoint makes at a title's name, even locked, owns nothing: the refusing
  // socket beside it is stale.
  const std::filesystem::path address = Folder() / "cp.a@999999.0";
  const std::filesystem::path title = address.string() + "@title";
  const std::filesystem::path elsewhere = Folder() / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::filesystem::path locked;  // held under a lock during the call
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(title.c_str(), 0600), 0); }, title},
      {"link to a locked file", [&] {
         { const int made = ::open(elsewhere.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); ::close(made); }
         std::filesystem::create_symlink(elsewhere, title);
       }, elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(LeaveRefusingSocket(address));
    c.make();
    const int holder = ::open(c.locked.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const int status = RunInChild([&] {
      ::alarm(10);  // a call that blocks on the FIFO ends here
      return EnumerateEndpoints(L"cp.a", Folder()).empty() ? 0 : 1;
    });
    ::close(holder);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(address))) << "the stale socket goes";
    std::filesystem::remove(title);
    std::filesystem::remove(elsewhere);
  }
}

TEST_F(MessageEndpointFaultsTest, IdleAndHalfSentConnectionsAreClosedAfterTheLimit) {
  std::atomic<int> calls{0};
  EndpointLimits limits;
  limits.frameTime = 100ms;
  MessageEndpoint endpoint(
      L"cp.a", L"t",
      [&calls](const WindowMessage& message) {
        ++calls;
        return static_cast<std::int64_t>(message.wParam);
      },
      Serving::kByOwnThread, Folder(), limits);
  RawClient idle(endpoint.Address());
  RawClient headerOnly(endpoint.Address());
  RawClient halfBody(endpoint.Address());
  ASSERT_TRUE(idle.connected() && headerOnly.connected() && halfBody.connected());
  headerOnly.Write(Request(1).substr(0, 12));
  halfBody.Write(Request(1).substr(0, 30));
  for (RawClient* client : {&idle, &headerOnly, &halfBody}) {
    bool closed = false;
    EXPECT_EQ(client->ReadAll(closed, kLongLimit), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(SendMessageTimeout(endpoint.Address(), Plain(WM_USER, 5), kLongLimit).answer, 5);
}

TEST_F(MessageEndpointFaultsTest, ConnectionsPastTheCapMakeTheOldestGo) {
  EndpointLimits limits;
  limits.connections = 4;
  limits.frameTime = 1h;
  MessageEndpoint endpoint(L"cp.a", L"t", [](const WindowMessage& message) { return message.wParam; },
                           Serving::kByOwnThread, Folder(), limits);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawClient>(endpoint.Address()));
  // Accepted after all of them, in their order.
  EXPECT_EQ(SendMessageTimeout(endpoint.Address(), Plain(WM_USER, 9), kLongLimit).answer, 9);
  std::vector<bool> closed;
  for (const auto& client : idle) closed.push_back(client->ClosedByPeer());
  EXPECT_EQ(closed, (std::vector<bool>{true, true, true, true, true, true, true, false, false, false}));
}

// Takes every free descriptor of the process below a lowered limit, and gives them
// back (and the limit) when it ends.
class DescriptorFamine {
 public:
  DescriptorFamine() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    Take();
  }
  DescriptorFamine(const DescriptorFamine&) = delete;
  DescriptorFamine& operator=(const DescriptorFamine&) = delete;
  ~DescriptorFamine() {
    GiveBack();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

  void Take() {
    for (int taken; (taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(taken);
  }
  void GiveBack() {
    for (const int taken : taken_) ::close(taken);
    taken_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

bool Readable(int descriptor) {
  pollfd ready{descriptor, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

TEST_F(MessageEndpointFaultsTest, OutOfDescriptorsTheEndpointRestsOrMakesRoomAndServesAgain) {
  EndpointLimits limits;
  // Long enough that the rest is still on when the first check looks.
  limits.descriptorBackOff = 500ms;
  MessageEndpoint endpoint(L"cp.a", L"t", [](const WindowMessage& message) { return message.wParam; },
                           Serving::kByDescriptor, Folder(), limits);
  {
    SCOPED_TRACE("no connection to give up: the listener rests");
    RawClient waiting(endpoint.Address());
    ASSERT_TRUE(waiting.Write(Request(3)));
    DescriptorFamine famine;
    ASSERT_TRUE(Readable(endpoint.Descriptor()));
    endpoint.Dispatch();
    // Still readable here would wake the serving thread without end.
    EXPECT_FALSE(Readable(endpoint.Descriptor()));
    famine.GiveBack();
    EXPECT_TRUE(ServeUntil(endpoint, [&] { return waiting.Readable(); }));
    bool closed = false;
    EXPECT_EQ(waiting.ReadAll(closed, kLongLimit), AnswerFrame(3));
  }
  {
    SCOPED_TRACE("an idle connection held: it makes room");
    RawClient idle(endpoint.Address());
    ASSERT_TRUE(Readable(endpoint.Descriptor()));
    endpoint.Dispatch();
    ASSERT_FALSE(idle.ClosedByPeer());
    RawClient request(endpoint.Address());
    ASSERT_TRUE(request.Write(Request(4)));
    DescriptorFamine famine;
    endpoint.Dispatch();
    famine.GiveBack();
    bool closed = false;
    EXPECT_EQ(request.ReadAll(closed, kLongLimit), AnswerFrame(4));
    EXPECT_TRUE(idle.ClosedByPeer());
  }
}

TEST_F(MessageEndpointFaultsTest, ASendIsAnsweredWhileAFloodOfConnectionsIsHeld) {
  // The endpoint lives in a process limited to 1,024 descriptors and counts how often
  // its thread wakes; this one holds 1,100 connections to it, then sends.
  Signal ready;
  Signal stop;
  int counts[2];
  ASSERT_EQ(::pipe(counts), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    MessageEndpoint endpoint(L"cp.flood", L"t", [](const WindowMessage& message) { return message.wParam; },
                             Serving::kByDescriptor, Folder());
    ready.Raise();
    int stopEnd[2];
    if (::pipe(stopEnd) != 0) ::_exit(4);
    std::thread([&] {
      stop.Wait();
      (void)!::write(stopEnd[1], "x", 1);
    }).detach();
    long wakeUps = 0;
    for (;;) {
      pollfd watched[2] = {{endpoint.Descriptor(), POLLIN, 0}, {stopEnd[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) <= 0) continue;
      if (watched[1].revents != 0) break;
      ++wakeUps;
      endpoint.Dispatch();
    }
    (void)!::write(counts[1], &wakeUps, sizeof wakeUps);
    ::_exit(0);
  }
  ASSERT_TRUE(ready.Wait());
  const std::vector<std::filesystem::path> found = EnumerateEndpoints(L"cp.flood", Folder());
  ASSERT_EQ(found.size(), 1u);
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 1100; ++i) flood.push_back(std::make_unique<RawClient>(found[0]));
  const SendResult result = SendMessageTimeout(found[0], Plain(WM_USER, 6), kLongLimit);
  stop.Raise();
  long wakeUps = -1;
  EXPECT_EQ(::read(counts[0], &wakeUps, sizeof wakeUps), static_cast<ssize_t>(sizeof wakeUps));
  ::close(counts[0]);
  ::close(counts[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(result.status, SendStatus::kAnswered);
  EXPECT_EQ(result.answer, 6);
  // 1,101 connections take about 70 rounds of 16; a listener left readable at the
  // descriptor limit would wake the thread without end.
  EXPECT_GT(wakeUps, 0);
  EXPECT_LT(wakeUps, 1000);
}

}  // namespace
}  // namespace CorvantiPellora::Platform
