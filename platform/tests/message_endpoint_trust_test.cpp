// Endpoints in folders others once could write to, in folders of any length, and
// what dead processes leave behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/win32_exception.h"
#include "platform/message_endpoint.h"
#include "platform/named_lock.h"
#include "platform/runtime_folder.h"
#include "platform/shared_block.h"
#include "platform/tests/child_process.h"
#include "platform/tests/document_event_bytes.h"
#include "platform/tests/message_test_support.h"
#include "platform/tests/scoped_variable.h"
#include "platform/window_messages_protocol.h"

namespace CorvantiPellora::Platform {
namespace {

using namespace std::chrono_literals;
using Serving = MessageEndpoint::Serving;
using Testing::Header;
using Testing::Le;

// Generous: only bounds a run that went wrong.
constexpr std::chrono::milliseconds kLongLimit = 10s;

// Sorted so that comparisons do not depend on the order of directory entries.
std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the listening descriptor, or -1 after closing the socket if bind or listen fails.
int BindListener(const std::filesystem::path& address) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, address.c_str(), sizeof where.sun_path - 1);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(listener, 16) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

// Reads one frame from a connection and answers it as a real endpoint titled title
// would; the bytes read are added to received.
void AnswerLikeAnEndpoint(int connection, const std::string& title, std::size_t& received) {
  std::string got;
  char buffer[4096];
  for (;;) {
    // Gives up after 5 seconds without input, or when the peer closes.
    pollfd ready{connection, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) break;
    const ssize_t size = ::recv(connection, buffer, sizeof buffer, 0);
    if (size <= 0) break;
    got.append(buffer, static_cast<std::size_t>(size));
    received += static_cast<std::size_t>(size);
    // Waits for the full 12-byte header: magic, then kind at offset 4, then body length at offset
    // 8.
    if (got.size() < 12) continue;
    std::uint32_t kind = 0;
    std::uint32_t body = 0;
    std::memcpy(&kind, got.data() + 4, 4);
    std::memcpy(&body, got.data() + 8, 4);
    // For example, a body length of 34 means waiting until 46 bytes have arrived.
    if (got.size() < 12 + body) continue;
    // A hello (kind 1) is answered with its title as kind 3; anything else is answered with kind 4
    // and the value 1.
    const std::string answer = kind == 1 ? Header(3, static_cast<std::uint32_t>(title.size())) + title
                                         : Header(4, 8) + Le(1, 8);
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the child.
    [[maybe_unused]] const ssize_t sent = ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    // One frame per connection, as the loop in the child closes each connection after it.
    break;
  }
}

class MessageEndpointTrustTest : public ::testing::Test {
 protected:
  std::filesystem::path Folder() const { return folder_.path(); }

  Testing::SocketFolder folder_;
};

TEST_F(MessageEndpointTrustTest, AnotherUsersWindowWithTheRightTitleIsNeverSentAFrame) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user (uid 65534)";
  const std::wstring windowClass = kHidenWindowClass;
  const std::string title = "Alarms hiden window";
  struct Case {
    const char* what;
    bool fileMadeOurs;  // the listener's socket file handed to us, so only its peer tells
  };
  for (const Case& c : {Case{"another user's socket file", false}, Case{"our file, another user listens", true}}) {
    SCOPED_TRACE(c.what);
    // The folder as it was once open to all; narrowed again below, keeping what was planted.
    ASSERT_EQ(::chmod(Folder().c_str(), 01777), 0);
    const std::filesystem::path planted = Folder() / "{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}@1.0";
    // The child raises it once the socket is listening and the title file is written.
    Signal listening;
    // The parent closes control's write end to stop the child; report carries back the count of
    // bytes the child received.
    int control[2];
    int report[2];
    ASSERT_EQ(::pipe(control), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(control[1]);
      ::close(report[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      const int listener = BindListener(planted);
      if (listener < 0) ::_exit(101);
      { std::ofstream(planted.string() + "@title") << title; }
      listening.Raise();
      std::size_t received = 0;
      for (;;) {
        pollfd watched[2] = {{listener, POLLIN, 0}, {control[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) continue;
        // Readable or hung up: the parent has closed control, so the loop ends.
        if (watched[1].revents != 0) break;
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) continue;
        AnswerLikeAnEndpoint(connection, title, received);
        ::close(connection);
      }
      [[maybe_unused]] const ssize_t written = ::write(report[1], &received, sizeof received);
      ::_exit(0);
    }
    ::close(control[0]);
    ::close(report[1]);
    ASSERT_TRUE(listening.Wait());
    // The folder is narrowed after planting; the files planted in it stay.
    ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
    if (c.fileMadeOurs) {
      ASSERT_EQ(::lchown(planted.c_str(), 0, 0), 0);
      ASSERT_EQ(::lchown((planted.string() + "@title").c_str(), 0, 0), 0);
    }

    // A plain WM_USER, a registered message that travels by name, and WM_COPYDATA carrying a
    // document event.
    WindowMessage user;
    user.message = WM_USER;
    WindowMessage quit;
    quit.message = RegisterWindowMessage(kMsgQuitName);
    WindowMessage document;
    document.message = WM_COPYDATA;
    document.data = Testing::DocumentEventBytes(3, u"/home/someone/plan.xml");
    for (const WindowMessage& message : {user, quit, document}) {
      const SendResult result = SendMessageTimeout(planted, message, kLongLimit);
      EXPECT_EQ(result.status, SendStatus::kNoEndpoint);
      EXPECT_EQ(result.answer, 0);
    }
    // The lookup fails even though the title file holds the right title.
    EXPECT_EQ(FindEndpoint(windowClass, L"Alarms hiden window", Folder(), kLongLimit), std::nullopt);
    EXPECT_TRUE(EnumerateEndpoints(windowClass, Folder()).empty());
    EXPECT_TRUE(Listing(Folder()).empty()) << "what another user planted in our folder goes";

    ::close(control[1]);
    // Starts at 1 so that a failed read cannot pass as zero.
    std::size_t received = 1;
    EXPECT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Zero covers every connection, including any hello sent by the lookup above.
    EXPECT_EQ(received, 0u) << "the foreign listener was sent bytes";
  }
}

TEST_F(MessageEndpointTrustTest, AFolderOfAnyLengthHoldsAWindowThatIsFoundAndAnswers) {
  for (const std::size_t length : {std::size_t{120}, std::size_t{200}, std::size_t{1000}}) {
    SCOPED_TRACE(length);
    std::filesystem::path folder = Folder();
    while (folder.native().size() < length) folder /= std::string(std::min<std::size_t>(60, length - folder.native().size() + 1), 'd');
    std::filesystem::create_directories(folder);
    ASSERT_GE(folder.native().size(), length);
    std::optional<std::filesystem::path> address;
    {
      MessageEndpoint window(L"{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}", L"Alarms hiden window",
                             [](const WindowMessage& message) { return static_cast<std::int64_t>(message.wParam) + 1; },
                             Serving::kByOwnThread, folder);
      address = window.Address();
      // The socket lies directly in the folder, even though each length here is beyond the 108
      // bytes of sockaddr_un's sun_path.
      EXPECT_EQ(address->parent_path(), folder);
      EXPECT_EQ(FindEndpoint(L"{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}", L"Alarms hiden window", folder), *address);
      EXPECT_EQ(EnumerateEndpoints(L"{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}", folder),
                std::vector<std::filesystem::path>{*address});
      WindowMessage message;
      message.message = RegisterWindowMessage(kMsgQuitName);
      message.wParam = 41;
      const SendResult result = SendMessageTimeout(*address, message, kLongLimit);
      EXPECT_EQ(result.status, SendStatus::kAnswered);
      // The handler returns wParam + 1, so 41 gives 42.
      EXPECT_EQ(result.answer, 42);
    }
    EXPECT_TRUE(Listing(folder).empty()) << "its socket and title file go with it";
    // A socket left there by a dead endpoint is known stale at that length too.
    const int status = RunInChild([&] {
      // Leaves its socket and title file behind because the child exits before the destructor
      // runs.
      MessageEndpoint dying(L"c", L"t", [](const WindowMessage&) { return 0; }, Serving::kByDescriptor, folder);
      ::_exit(0);  // without its destructor, as a killed program
      return 0;
    });
    ASSERT_EQ(status, 0);
    // The two leftovers are the socket and its title file.
    EXPECT_EQ(Listing(folder).size(), 2u);
    EXPECT_TRUE(EnumerateEndpoints(L"c", folder).empty());
    // The enumeration found the socket stale and removed both files.
    EXPECT_TRUE(Listing(folder).empty());
  }
}

TEST_F(MessageEndpointTrustTest, WhatDeadEndpointsLeftIsRemovedByTheNextOneAndLiveOnesStay) {
  // A process killed between the renames of its socket's creation: its socket still
  // under the temporary name, its title file already in place; and one killed before
  // the title's rename.
  Signal made;
  const pid_t dead = ::fork();
  if (dead == 0) {
    const std::string number = std::to_string(::getpid());
    // The socket is bound under the temporary name "@<process>.0"; the ".1" title file stays under
    // its temporary "@new" name.
    const int bound = BindListener(Folder() / ("@" + number + ".0"));
    { std::ofstream(Folder() / ("cp.a@" + number + ".0@title")) << "t"; }
    { std::ofstream(Folder() / ("cp.a@" + number + ".1@title@new")) << "t"; }
    (void)bound;
    made.Raise();
    // Waits until it is killed, so none of its files are cleaned up.
    for (;;) ::pause();
  }
  ASSERT_TRUE(made.Wait());
  ASSERT_EQ(::kill(dead, SIGKILL), 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // The temporary socket and the two title files.
  ASSERT_EQ(Listing(Folder()).size(), 3u);

  // A live process's socket under a temporary name is its own business.
  const std::filesystem::path liveTemporary = Folder() / ("@" + std::to_string(::getpid()) + ".999");
  const int liveBound = BindListener(liveTemporary);
  ASSERT_GE(liveBound, 0);
  // Creating an endpoint sweeps the dead process's leftovers.
  MessageEndpoint live(L"cp.a", L"live", [](const WindowMessage&) { return 5; }, Serving::kByOwnThread, Folder());
  std::vector<std::string> expected = {liveTemporary.filename(), live.Address().filename(),
                                       live.Address().filename().string() + "@title"};
  std::sort(expected.begin(), expected.end());
  // Only the live temporary socket, the live socket and its title remain; all three dead leftovers
  // are gone.
  EXPECT_EQ(Listing(Folder()), expected);
  EXPECT_EQ(FindEndpoint(L"cp.a", L"live", Folder()), live.Address());
  ::close(liveBound);
  ::unlink(liveTemporary.c_str());
}

// Mode, owner and kind of everything under folder, links not followed.
std::map<std::filesystem::path, std::tuple<mode_t, uid_t>> States(const std::filesystem::path& folder) {
  std::map<std::filesystem::path, std::tuple<mode_t, uid_t>> states;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat state {};
    // Entries that lstat fails on are left out.
    if (::lstat(entry.path().c_str(), &state) == 0) states[entry.path()] = {state.st_mode, state.st_uid};
  }
  return states;
}

// A process number that is certainly gone: a child's, once it is reaped.
pid_t GoneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void LeaveSocketFile(const std::filesystem::path& address) {
  const int listener = BindListener(address);
  // A failed ASSERT here returns only from this helper.
  ASSERT_GE(listener, 0) << address;
  ::close(listener);
}

TEST_F(MessageEndpointTrustTest, AnotherUserSwappingTheFolderForLinksChangesNothingOutsideIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to swap the folder as another user (uid 65534)";
  // A runtime folder inside a folder that another user made first, as with
  // "mkdir -p /tmp/try/run" after someone else's "mkdir /tmp/try".
  const std::filesystem::path base = Folder();
  // Lets the other user reach the folders below the base.
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  const std::filesystem::path parent = base / "try";
  const std::filesystem::path run = parent / "run";
  const std::filesystem::path links = parent / "links";
  const std::filesystem::path jump = parent / "jump";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  // The other user owns the parent and so can rename the root-owned "run" inside it.
  ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);

  // What the other user aims at: a set-user-id file, a folder of root's, and a folder
  // of things with '@' in their names that the sweeps would take for an endpoint's.
  const std::filesystem::path victims = base / "victims";
  const std::filesystem::path setUserId = victims / "set-user-id";
  const std::filesystem::path rootFolder = victims / "root-folder";
  const std::filesystem::path atNames = victims / "at";
  ASSERT_EQ(::mkdir(victims.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(rootFolder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(atNames.c_str(), 0755), 0);
  { std::ofstream(setUserId) << "x"; }
  ASSERT_EQ(::chmod(setUserId.c_str(), 04755), 0);
  // Names the sweeps would take for a dead endpoint's: a temporary socket, a class socket and
  // title files of the reaped process, plus files owned by uid 1.
  const std::string gone = std::to_string(GoneProcess());
  LeaveSocketFile(atNames / ("@" + gone + ".0"));
  LeaveSocketFile(atNames / ("cp.swap@" + gone + ".0"));
  LeaveSocketFile(atNames / "cp.swap@1.0");
  ASSERT_EQ(::lchown((atNames / "cp.swap@1.0").c_str(), 1, 1), 0);
  { std::ofstream(atNames / ("cp.swap@" + gone + ".1@title@new")) << "t"; }
  { std::ofstream(atNames / ("cp.swap@" + gone + ".2@title")) << "t"; }
  { std::ofstream(atNames / "planted@x") << "t"; }
  ASSERT_EQ(::lchown((atNames / "planted@x").c_str(), 1, 1), 0);
  // Snapshot of the modes and owners that must not change.
  const auto before = States(victims);

  // Links named like this process's temporary sockets, made ready before the fork.
  constexpr int kSerials = 2000;
  std::vector<std::string> linkNames;
  for (int serial = 0; serial < kSerials; ++serial) {
    // Serials 0 to 1999 of "@<this process>.<serial>", made before the fork so that the number is
    // the parent's.
    linkNames.push_back((links / ("@" + std::to_string(::getpid()) + "." + std::to_string(serial))).string());
  }
  Signal ready;
  const pid_t attacker = ::fork();
  if (attacker == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    if (::mkdir(links.c_str(), 0755) != 0 || ::symlink(atNames.c_str(), jump.c_str()) != 0) ::_exit(101);
    for (std::size_t i = 0; i < linkNames.size(); ++i) {
      // Even serials link to the set-user-id file, odd ones to the root folder.
      if (::symlink((i % 2 == 0 ? setUserId : rootFolder).c_str(), linkNames[i].c_str()) != 0) ::_exit(102);
    }
    ready.Raise();
    // Exchanges "run" with "links" on two rounds, then with the "jump" link on the next two, so
    // the path "run" keeps switching between the real folder, the folder of links and a link to
    // "at".
    for (unsigned round = 0;; ++round) {
      ::renameat2(AT_FDCWD, run.c_str(), AT_FDCWD, (round % 4 < 2 ? links : jump).c_str(), RENAME_EXCHANGE);
    }
  }
  ASSERT_GT(attacker, 0);
  ASSERT_TRUE(ready.Wait());

  // Programs start and quit meanwhile, each piece that works in the folder.
  constexpr int kRounds = 200;
  int windowsMade = 0;
  // Only Win32Exception is absorbed; any other exception still fails the test.
  const auto tolerate = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const CPCommon::Win32Exception&) {
      // The folder was another user's or a link when it was opened: refused.
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    tolerate([&] {
      MessageEndpoint window(L"cp.swap", L"t", [](const WindowMessage&) { return 1; }, Serving::kByDescriptor, run);
      // Counts only endpoints that were created.
      ++windowsMade;
    });
    tolerate([&] { EnumerateEndpoints(L"cp.swap", run); });
    // One that dies without closing leaves its socket and title for the sweeps.
    RunInChild([&] {
      tolerate([&] {
        MessageEndpoint dying(L"cp.swap", L"d", [](const WindowMessage&) { return 0; }, Serving::kByDescriptor, run);
        ::_exit(0);
      });
      return 0;
    });
    tolerate([&] { NamedLock::Create(L"swap", run); });
    tolerate([&] { SharedBlock::Create(L"swap", 16, run); });
    // Every twentieth round, RuntimeFolder is tried with CORVANTI_RUNTIME_DIR pointing at "run"
    // for this block.
    if (round % 20 == 0) {
      ScopedVariable runtime("CORVANTI_RUNTIME_DIR", run.c_str());
      tolerate([&] { RuntimeFolder(); });
    }
  }
  // The swapping child never exits by itself.
  ASSERT_EQ(::kill(attacker, SIGKILL), 0);
  ASSERT_EQ(::waitpid(attacker, nullptr, 0), attacker);

  EXPECT_GT(windowsMade, 0) << "the folder was never in place: nothing was tried";
  const auto after = States(victims);
  // Every entry under victims still exists with the same mode and owner.
  for (const auto& [path, state] : before) {
    SCOPED_TRACE(path.string());
    const auto found = after.find(path);
    if (found == after.end()) {
      ADD_FAILURE() << "removed";
      continue;
    }
    EXPECT_EQ(std::get<0>(found->second), std::get<0>(state)) << "mode changed";
    EXPECT_EQ(std::get<1>(found->second), std::get<1>(state)) << "owner changed";
  }
  // Together with the loop above, equal sizes mean nothing was added under victims.
  EXPECT_EQ(after.size(), before.size());
}

}  // namespace
}  // namespace CorvantiPellora::Platform
