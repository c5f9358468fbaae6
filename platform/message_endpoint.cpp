/*
 * Implements message endpoints over Unix stream sockets. The constructor builds an EndpointCore in
 * the runtime folder or the given one, then either registers it to be served by the creating
 * thread or starts a thread that polls it beside a stop eventfd. Every send goes through Exchange.
 * Exchange checks the socket's owner and the peer's credentials, connects with retries, writes one
 * encoded frame and reads one answer frame, all without blocking. While Exchange waits,
 * WaitServing dispatches every endpoint the calling thread serves. Enumeration lists sockets by
 * address stem and probes them, and FindEndpoint matches titles from the title file or a hello
 * exchange.
 */
#include "platform/message_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>

#include "common/text_conversion.h"
#include "common/win32_exception.h"
#include "platform/internal/endpoint_core.h"
#include "platform/internal/message_frame.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/runtime_folder.h"

namespace CorvantiPellora::Platform {
namespace {

using Clock = std::chrono::steady_clock;
using internal::EndpointCore;
using internal::FrameKind;
using internal::FrameReader;
using internal::OwnedDescriptor;

// While a connection's listener is busy its backlog may be full; connecting is then
// tried again this often.
constexpr std::chrono::milliseconds kConnectRetry{10};

// Kept atomic so SetDefaultSendTimeout and DefaultSendTimeout may run on different threads at
// once.
std::atomic<std::int64_t> defaultTimeoutMilliseconds{5000};

// An empty path selects the runtime folder; any other path is opened with FolderHandle::Open,
// which may throw.
FolderHandle FolderOrRuntime(const std::filesystem::path& folder) {
  return folder.empty() ? RuntimeFolder() : FolderHandle::Open(folder);
}

// lstat judges a link by itself, not its target, so only a real socket file owned by the effective
// user passes.
bool OwnSocket(const std::filesystem::path& address) {
  struct stat state {};
  return ::lstat(address.c_str(), &state) == 0 && S_ISSOCK(state.st_mode) && state.st_uid == ::geteuid();
}

// The live endpoints of a class in one folder, in the order of their addresses.
void ListLive(const FolderHandle& where, const std::string& stem, std::vector<std::filesystem::path>& live) {
  std::vector<std::string> candidates = where.Names();
  std::erase_if(candidates, [&stem](const std::string& name) {
    // The '@' is searched for only from stem.size() on, so an '@' inside the stem itself never
    // drops a name.
    return !name.starts_with(stem) || name.find('@', stem.size()) != std::string::npos;
  });
  // Sorting gives the address order that callers of EnumerateEndpoints rely on.
  std::sort(candidates.begin(), candidates.end());
  struct stat folderState {};
  // Foreign sockets are removed only from a folder of this user; a failed fstat counts as not
  // ours.
  const bool ownFolder = ::fstat(where.descriptor(), &folderState) == 0 && folderState.st_uid == ::geteuid();
  for (const std::string& candidate : candidates) {
    struct stat state {};
    // With AT_SYMLINK_NOFOLLOW a link never looks like a socket, so links and names that vanished
    // meanwhile are skipped.
    if (::fstatat(where.descriptor(), candidate.c_str(), &state, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(state.st_mode)) {
      continue;
    }
    // Another user's socket is never probed, only classed as foreign, so nothing connects to it.
    const internal::Liveness liveness =
        state.st_uid == ::geteuid() ? internal::Probe(where, candidate) : internal::Liveness::kForeign;
    if (liveness == internal::Liveness::kLive) {
      live.push_back(where.path() / candidate);
    } else if (liveness == internal::Liveness::kForeign && ownFolder) {
      // Planted by another user while the folder was open to others.
      ::unlinkat(where.descriptor(), candidate.c_str(), 0);
      ::unlinkat(where.descriptor(), internal::TitleName(candidate).c_str(), 0);
    }
  }
}

// The limit is in UTF-8 bytes, not wide characters: a character that takes three bytes counts
// three times.
std::string Utf8Name(const std::wstring& text) {
  std::string name = CPCommon::WideToUtf8(text);
  if (name.size() > kMaxNameBytes) throw CPCommon::Win32Exception(ENAMETOOLONG);
  return name;
}

// Waits until socket is ready for events, or only for a while when socket is -1,
// serving the calling thread's endpoints meanwhile. False once deadline has passed.
bool WaitServing(int socket, short events, Clock::time_point deadline, Clock::time_point wakeUp) {
  // Each round rechecks the clocks, so an interrupted or timed-out poll simply loops back here.
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // With no socket this is a sleep that still serves: it returns true once wakeUp is reached.
    if (socket < 0 && now >= wakeUp) return true;
    // Fetched anew each round, since a dispatched handler may create or destroy endpoints of this
    // thread.
    const std::vector<std::shared_ptr<EndpointCore>> own = internal::EndpointsServedBy(std::this_thread::get_id());
    std::vector<pollfd> watched;
    // poll ignores an entry with a negative descriptor, so slot 0 stays harmless when socket is
    // -1.
    watched.push_back({socket, events, 0});
    for (const auto& core : own) watched.push_back({core->Descriptor(), POLLIN, 0});
    const Clock::time_point until = socket < 0 ? std::min(deadline, wakeUp) : deadline;
    // Rounded up so a remainder under a millisecond polls 1 ms instead of 0 and spinning; for
    // example 0.4 ms left becomes 1.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
    // A poll error other than EINTR gives false, which callers report as a timeout.
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    for (std::size_t i = 1; i < watched.size(); ++i) {
      // own is offset by one because slot 0 of watched holds the socket.
      if (watched[i].revents != 0) own[i - 1]->Dispatch();
    }
    // Any event, POLLERR or POLLHUP included, counts as ready; the following send or recv reports
    // the failure.
    if (socket >= 0 && watched[0].revents != 0) return true;
  }
}

// One request and its answer over a connection of its own. answerBody takes the
// answer's body when the status is kAnswered.
SendStatus Exchange(const std::filesystem::path& address, FrameKind kind, const std::string& body,
                    Clock::time_point deadline, std::string& answerBody) {
  // Nothing goes to a socket of another user, whoever listens behind it.
  if (!OwnSocket(address)) return SendStatus::kNoEndpoint;
  internal::SocketAddress socketAddress;
  // Set fails when the address cannot be expressed, which is treated like a missing endpoint.
  if (!socketAddress.Set(address)) return SendStatus::kNoEndpoint;
  // Non-blocking, so connect, send and recv never block; every wait goes through WaitServing.
  const OwnedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return SendStatus::kNoEndpoint;
  while (::connect(socket.get(), socketAddress.get(), socketAddress.size()) != 0) {
    // A repeated connect on a socket whose connection has meanwhile completed reports EISCONN,
    // which means success.
    if (errno == EISCONN) break;
    if (errno == ECONNREFUSED) {
      // Removed when no endpoint owns it any more, in the folder as it is opened now.
      try {
        // Probe in a freshly opened folder is what removes a stale socket file; failures while
        // opening are ignored.
        internal::Probe(FolderHandle::Open(address.parent_path()), address.filename().string());
      } catch (const std::exception&) {
      }
      return SendStatus::kNoEndpoint;
    }
    if (errno != EAGAIN && errno != EINTR) return SendStatus::kNoEndpoint;
    // A full backlog is retried every kConnectRetry, serving meanwhile, until the deadline passes.
    if (!WaitServing(-1, 0, deadline, Clock::now() + kConnectRetry)) return SendStatus::kTimedOut;
  }
  // The file may have been swapped since it was looked at: the listener itself decides.
  if (!internal::SamePeerUser(socket.get())) return SendStatus::kNoEndpoint;

  const std::string request = internal::EncodeFrame(kind, body);
  for (std::size_t written = 0; written < request.size();) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE and kClosed instead of a SIGPIPE that would
    // end the process.
    const ssize_t sent = ::send(socket.get(), request.data() + written, request.size() - written, MSG_NOSIGNAL);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitServing(socket.get(), POLLOUT, deadline, deadline)) return SendStatus::kTimedOut;
    } else if (sent < 0 && errno != EINTR) {
      return SendStatus::kClosed;
    }
  }

  FrameReader reader(FrameReader::Side::kAnswers);
  char buffer[512];
  while (reader.state() == FrameReader::State::kNeedMore) {
    // Reads no more than the reader wants, so nothing past the answer frame is consumed.
    const ssize_t got = ::recv(socket.get(), buffer, std::min(sizeof buffer, reader.Wanted()), 0);
    if (got > 0) {
      reader.Append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitServing(socket.get(), POLLIN, deadline, deadline)) return SendStatus::kTimedOut;
    } else if (got == 0 || errno != EINTR) {
      return SendStatus::kClosed;
    }
  }
  // A hello must be answered by a hello answer and a message by a message answer; any other kind
  // closes.
  const FrameKind expected = kind == FrameKind::kHello ? FrameKind::kHelloAnswer : FrameKind::kMessageAnswer;
  if (reader.state() != FrameReader::State::kComplete || reader.kind() != expected ||
      (expected == FrameKind::kMessageAnswer && reader.body().size() != 8)) {
    return SendStatus::kClosed;
  }
  answerBody.assign(reader.body());
  return SendStatus::kAnswered;
}

}  // namespace

MessageEndpoint::MessageEndpoint(const std::wstring& windowClass, const std::wstring& title, MessageHandler handler,
                                 Serving serving, const std::filesystem::path& folder,
                                 const EndpointLimits& limits)
    : serving_(serving) {
  // Only the class must be non-empty; an empty title is accepted.
  if (windowClass.empty()) throw CPCommon::Win32Exception(EINVAL);
  const std::string classText = Utf8Name(windowClass);
  std::string titleText = Utf8Name(title);
  core_ = std::make_shared<EndpointCore>(FolderOrRuntime(folder), classText, std::move(titleText), std::move(handler),
                                         limits);
  if (serving_ == Serving::kByDescriptor) {
    // Registered for the creating thread, so sends made on that thread keep serving this endpoint.
    internal::AddServedEndpoint(core_, std::this_thread::get_id());
    return;
  }
  // Non-blocking eventfd whose counter, once written, makes Serve return.
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent_ < 0) throw CPCommon::Win32Exception(static_cast<std::uint32_t>(errno));
  // The descriptor is passed by value so the thread polls its own copy of the number.
  thread_ = std::thread([this, stopEvent = stopEvent_] { Serve(stopEvent); });
}

// Order matters: the thread is stopped and joined before the eventfd is closed, so it never polls
// a closed descriptor, and the endpoint is unregistered before Close so no waiting send dispatches
// it afterwards.
MessageEndpoint::~MessageEndpoint() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // Writing 1 raises the eventfd counter; the result is not needed because the join follows
    // either way.
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
    thread_.join();
  }
  if (stopEvent_ >= 0) ::close(stopEvent_);
  internal::RemoveServedEndpoint(core_.get());
  core_->Close();
}

void MessageEndpoint::Serve(int stopEvent) {
  // Registered from here, before any handler runs, so that sends made by handlers
  // serve this endpoint too.
  internal::AddServedEndpoint(core_, std::this_thread::get_id());
  pollfd watched[2] = {{core_->Descriptor(), POLLIN, 0}, {stopEvent, POLLIN, 0}};
  for (;;) {
    // Waits without limit; an error other than EINTR ends the serving thread.
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
    // Stop is checked before work, so work pending when stop arrives is not dispatched.
    if (watched[1].revents != 0) return;
    if (watched[0].revents != 0) core_->Dispatch();
  }
}

int MessageEndpoint::Descriptor() const {
  // An endpoint served by its own thread exposes no descriptor, so a host never dispatches it too.
  return serving_ == Serving::kByDescriptor ? core_->Descriptor() : -1;
}

void MessageEndpoint::Dispatch() {
  if (serving_ == Serving::kByDescriptor) core_->Dispatch();
}

const std::filesystem::path& MessageEndpoint::Address() const {
  return core_->Address();
}

std::vector<std::filesystem::path> EnumerateEndpoints(const std::wstring& windowClass,
                                                      const std::filesystem::path& folder) {
  // Unlike the constructor, no length check is made here; an overlong class simply matches
  // nothing.
  const std::string stem = internal::AddressStem(CPCommon::WideToUtf8(windowClass));
  std::vector<std::filesystem::path> live;
  if (!folder.empty()) {
    try {
      // Only Win32Exception is caught; other exceptions from opening or listing reach the caller.
      ListLive(FolderHandle::Open(folder), stem, live);
    } catch (const CPCommon::Win32Exception&) {
      // Not a folder of this user (any more): nothing of ours lives there.
    }
    return live;
  }
  // Every folder an endpoint of this user may have been made in, the current one first.
  for (const FolderHandle& where : RuntimeFolders()) ListLive(where, stem, live);
  return live;
}

std::optional<std::filesystem::path> FindEndpoint(const std::wstring& windowClass, const std::wstring& title,
                                                  const std::filesystem::path& folder,
                                                  std::optional<std::chrono::milliseconds> timeout) {
  const std::string wanted = CPCommon::WideToUtf8(title);
  for (const std::filesystem::path& candidate : EnumerateEndpoints(windowClass, folder)) {
    // A title file settles the match without contacting the endpoint; a mismatch moves on at once.
    if (const std::optional<std::string> written = internal::ReadTitle(candidate)) {
      if (*written == wanted) return candidate;
      continue;
    }
    std::string answer;
    // Each asked candidate gets a full timeout of its own, so several silent sockets add up.
    const Clock::time_point deadline = Clock::now() + timeout.value_or(DefaultSendTimeout());
    if (Exchange(candidate, FrameKind::kHello, {}, deadline, answer) == SendStatus::kAnswered && answer == wanted) {
      return candidate;
    }
  }
  return std::nullopt;
}

void SetDefaultSendTimeout(std::chrono::milliseconds timeout) {
  defaultTimeoutMilliseconds = timeout.count();
}

std::chrono::milliseconds DefaultSendTimeout() {
  return std::chrono::milliseconds(defaultTimeoutMilliseconds.load());
}

SendResult SendMessageTimeout(const std::filesystem::path& address, const WindowMessage& message,
                              std::chrono::milliseconds timeout) {
  // The deadline is fixed before encoding, so encoding time counts against the timeout.
  const Clock::time_point deadline = Clock::now() + timeout;
  SendResult result;
  // Preset so each early return below reports kInvalidMessage.
  result.status = SendStatus::kInvalidMessage;
  try {
    internal::MessageFrame frame;
    if (message.message > kLastRegisteredMessage) return result;
    // A number in the registered range is sent by its name; one without a name in this process is
    // refused.
    if (message.message >= kFirstRegisteredMessage) {
      const std::optional<std::wstring> name = RegisteredMessageName(message.message);
      if (!name) return result;
      frame.name = CPCommon::WideToUtf8(*name);
    } else {
      frame.message = message.message;
    }
    frame.wParam = message.wParam;
    frame.lParam = message.lParam;
    // Only WM_COPYDATA carries dwData and data; for other messages they are left out of the frame.
    if (message.message == WM_COPYDATA) {
      if (message.data.size() > kMaxCopyDataBytes) return result;
      frame.dwData = message.dwData;
      frame.data.assign(message.data.begin(), message.data.end());
    }
    std::string answer;
    result.status = Exchange(address, FrameKind::kMessage, internal::EncodeMessageBody(frame), deadline, answer);
    // The answer is decoded only when answered; otherwise it stays 0.
    if (result.status == SendStatus::kAnswered) result.answer = internal::DecodeAnswerBody(answer);
  } catch (const std::exception&) {
    // Only memory can run out here; the sender sees no answer.
    result.status = SendStatus::kClosed;
  }
  return result;
}

std::int64_t SendMessage(const std::filesystem::path& address, const WindowMessage& message) {
  // The status is dropped, so every failure reads as an answer of 0.
  return SendMessageTimeout(address, message, DefaultSendTimeout()).answer;
}

}  // namespace CorvantiPellora::Platform
