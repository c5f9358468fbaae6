#include "platform/internal/endpoint_core.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/text_conversion.h"
#include "common/win32_exception.h"

namespace CorvantiPellora::Platform::internal {
namespace {

constexpr std::uint64_t kListenerId = 0;
// Bounds on the work of one Dispatch, so that a flood cannot keep it from returning.
constexpr int kEventsPerDispatch = 16;
constexpr int kAcceptsPerDispatch = 16;

[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

void CloseDescriptor(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

bool SamePeerUser(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// A socket file whose listener is gone refuses connections.
bool IsStale(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool refused =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  return refused;
}

struct ServedEndpoint {
  std::weak_ptr<EndpointCore> core;
  const EndpointCore* identity;
  std::thread::id thread;
};

struct ServedEndpoints {
  std::mutex lock;
  std::vector<ServedEndpoint> entries;
};

ServedEndpoints& Served() {
  static ServedEndpoints served;
  return served;
}

}  // namespace

std::string AddressStem(const std::string& windowClass) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string stem;
  for (const char character : windowClass) {
    const auto byte = static_cast<unsigned char>(character);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '_' || byte == '.' || byte == '{' || byte == '}') {
      stem.push_back(character);
    } else {
      stem += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  stem.push_back('@');
  return stem;
}

bool FillSocketAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

EndpointCore::EndpointCore(const std::filesystem::path& folder, const std::string& windowClass, std::string title,
                           MessageHandler handler)
    : title_(std::move(title)), handler_(std::move(handler)) {
  static std::atomic<std::uint64_t> serial{0};
  const std::string stem = AddressStem(windowClass) + std::to_string(::getpid()) + '.';
  try {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) Fail(errno);
    sockaddr_un address{};
    for (;;) {
      address_ = folder / (stem + std::to_string(serial++));
      if (!FillSocketAddress(address_, address)) Fail(ENAMETOOLONG);
      if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      if (errno != EADDRINUSE) Fail(errno);
      // Left behind by an earlier process of the same number; a live one keeps its name.
      if (IsStale(address)) ::unlink(address_.c_str());
    }
    if (::chmod(address_.c_str(), 0600) != 0 || ::listen(listener_, SOMAXCONN) != 0) {
      const int error = errno;
      ::unlink(address_.c_str());
      Fail(error);
    }
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) Fail(errno);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) != 0) Fail(errno);
  } catch (...) {
    Close();
    throw;
  }
}

EndpointCore::~EndpointCore() { Close(); }

void EndpointCore::Close() {
  if (closed_) return;
  closed_ = true;
  for (auto& [id, connection] : connections_) CloseDescriptor(connection.socket);
  connections_.clear();
  if (listener_ >= 0 && !address_.empty()) ::unlink(address_.c_str());
  CloseDescriptor(listener_);
  CloseDescriptor(epoll_);
}

void EndpointCore::Dispatch() {
  if (closed_) return;
  // A handler may destroy the endpoint that called it.
  const std::shared_ptr<EndpointCore> self = shared_from_this();
  epoll_event events[kEventsPerDispatch];
  int count = 0;
  do {
    count = ::epoll_wait(epoll_, events, kEventsPerDispatch, 0);
  } while (count < 0 && errno == EINTR);
  for (int i = 0; i < count && !closed_; ++i) {
    if (events[i].data.u64 == kListenerId) {
      Accept();
    } else {
      Read(events[i].data.u64);
    }
  }
}

void EndpointCore::Accept() {
  for (int i = 0; i < kAcceptsPerDispatch; ++i) {
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!SamePeerUser(socket)) {
      ::close(socket);
      continue;
    }
    const std::uint64_t id = nextId_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
      ::close(socket);
      continue;
    }
    connections_[id].socket = socket;
    // A sender writes its whole request right after connecting: it is often here already.
    Read(id);
    if (closed_) return;
  }
}

void EndpointCore::Drop(std::uint64_t id) {
  const auto place = connections_.find(id);
  if (place == connections_.end()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, place->second.socket, nullptr);
  ::close(place->second.socket);
  connections_.erase(place);
}

void EndpointCore::Read(std::uint64_t id) {
  const auto place = connections_.find(id);
  if (place == connections_.end()) return;
  Connection& connection = place->second;
  char buffer[16384];
  while (connection.reader.state() == FrameReader::State::kNeedMore) {
    const ssize_t got =
        ::recv(connection.socket, buffer, std::min(sizeof buffer, connection.reader.Wanted()), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {  // cut short, or broken
      Drop(id);
      return;
    }
    connection.reader.Append(buffer, static_cast<std::size_t>(got));
  }
  if (connection.reader.state() == FrameReader::State::kMalformed) {
    Drop(id);
    return;
  }
  // Out of the table before the handler runs: nested dispatches must not see it.
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.socket, nullptr);
  Connection request = std::move(connection);
  connections_.erase(id);
  const std::string answer = Answer(request.reader);
  if (!answer.empty()) {
    // A fresh connection's buffer always holds an answer this small; a sender that
    // gave up has closed its end, which MSG_NOSIGNAL turns into a plain error.
    [[maybe_unused]] const ssize_t sent = ::send(request.socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ::close(request.socket);
}

std::string EndpointCore::Answer(const FrameReader& request) {
  if (request.kind() == FrameKind::kHello) return EncodeFrame(FrameKind::kHelloAnswer, title_);
  const std::optional<MessageFrame> frame = DecodeMessageBody(request.body());
  if (!frame) return {};
  WindowMessage message;
  message.message = frame->name.empty() ? frame->message : RegisterWindowMessage(CPCommon::Utf8ToWide(frame->name));
  message.wParam = frame->wParam;
  message.lParam = frame->lParam;
  message.dwData = frame->dwData;
  message.data.assign(frame->data.begin(), frame->data.end());
  std::int64_t result = 0;
  if (message.message != 0 || frame->name.empty()) {
    try {
      result = handler_ ? handler_(message) : 0;
    } catch (...) {
      result = 0;  // the sender sees a handler that failed as one that answered 0
    }
  }
  return EncodeFrame(FrameKind::kMessageAnswer, EncodeAnswerBody(result));
}

void AddServedEndpoint(const std::shared_ptr<EndpointCore>& core, std::thread::id thread) {
  ServedEndpoints& served = Served();
  std::lock_guard guard(served.lock);
  served.entries.push_back({core, core.get(), thread});
}

void RemoveServedEndpoint(const EndpointCore* core) {
  ServedEndpoints& served = Served();
  std::lock_guard guard(served.lock);
  std::erase_if(served.entries, [core](const ServedEndpoint& entry) { return entry.identity == core; });
}

std::vector<std::shared_ptr<EndpointCore>> EndpointsServedBy(std::thread::id thread) {
  std::vector<std::shared_ptr<EndpointCore>> cores;
  ServedEndpoints& served = Served();
  std::lock_guard guard(served.lock);
  std::erase_if(served.entries, [](const ServedEndpoint& entry) { return entry.core.expired(); });
  for (const ServedEndpoint& entry : served.entries) {
    if (entry.thread != thread) continue;
    if (std::shared_ptr<EndpointCore> core = entry.core.lock()) cores.push_back(std::move(core));
  }
  return cores;
}

}  // namespace CorvantiPellora::Platform::internal
