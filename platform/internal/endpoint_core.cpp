#include "platform/internal/endpoint_core.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/text_conversion.h"
#include "common/win32_exception.h"
#include "platform/internal/owned_descriptor.h"

namespace CorvantiPellora::Platform::internal {
namespace {

constexpr std::uint64_t kListenerId = 0;
constexpr std::uint64_t kTimerId = ~std::uint64_t{0};
// Bounds on the work of one Dispatch, so that a flood cannot keep it from returning.
constexpr int kEventsPerDispatch = 16;
constexpr int kAcceptsPerDispatch = 16;
// The title file is made under this name, then renamed into place; the '@' keeps it
// out of every listing.
constexpr char kNewSuffix[] = "@new";
constexpr char kTitleSuffix[] = "@title";

[[noreturn]] void Fail(int code) { throw CPCommon::Win32Exception(static_cast<std::uint32_t>(code)); }

void CloseDescriptor(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

// Whether a live process holds the lock on the file name in folder. A missing file
// means no owner, and so does anything but a regular file of this user, which no
// endpoint makes: it is neither locked nor waited on.
bool LockHeld(const FolderHandle& folder, const std::string& name) {
  const OwnedDescriptor descriptor(
      ::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (descriptor.get() < 0) return errno != ENOENT && errno != ELOOP;
  struct stat state {};
  if (::fstat(descriptor.get(), &state) != 0) return true;
  if (!S_ISREG(state.st_mode) || state.st_uid != ::geteuid()) return false;
  int result = 0;
  do {
    result = ::flock(descriptor.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result != 0;
}

// Whether a live endpoint holds the lock on the title file of the socket socketName.
bool IsOwned(const FolderHandle& folder, const std::string& socketName) {
  return LockHeld(folder, TitleName(socketName));
}

// Whether folder holds an entry called name, a link not followed; state takes what it is.
bool Entry(const FolderHandle& folder, const std::string& name, struct stat& state) {
  return ::fstatat(folder.descriptor(), name.c_str(), &state, AT_SYMLINK_NOFOLLOW) == 0;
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

SocketAddress::~SocketAddress() {
  if (folder_ >= 0) ::close(folder_);
}

bool SocketAddress::Set(const std::filesystem::path& path) {
  std::memset(&address_, 0, sizeof address_);
  address_.sun_family = AF_UNIX;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  std::string text = path.native();
  if (text.empty()) {
    errno = EINVAL;
    return false;
  }
  if (text.size() >= sizeof address_.sun_path) {
    // A folder of any length is reached through its descriptor; the kernel resolves the
    // link in /proc to the folder itself.
    const std::string name = path.filename().native();
    folder_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return false;
    text = "/proc/self/fd/" + std::to_string(folder_) + "/" + name;
    if (name.empty() || text.size() >= sizeof address_.sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(address_.sun_path, text.data(), text.size());
  return true;
}

bool SocketAddress::Set(const FolderHandle& folder, std::string_view name) {
  std::memset(&address_, 0, sizeof address_);
  address_.sun_family = AF_UNIX;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  const std::string text = folder.DescriptorPath(name);
  if (name.empty() || text.size() >= sizeof address_.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address_.sun_path, text.data(), text.size());
  return true;
}

bool SamePeerUser(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
}

std::filesystem::path TitleFile(const std::filesystem::path& address) {
  return std::filesystem::path(address.native() + kTitleSuffix);
}

std::string TitleName(std::string_view socketName) { return std::string(socketName) + kTitleSuffix; }

std::optional<std::string> ReadTitle(const std::filesystem::path& address) {
  // Opened before it is checked, without blocking: a FIFO planted there must not hold
  // the reader.
  const OwnedDescriptor file(
      ::open(TitleFile(address).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::nullopt;
  struct stat state {};
  if (::fstat(file.get(), &state) != 0 || !S_ISREG(state.st_mode) || state.st_uid != ::geteuid() ||
      state.st_size < 0 || static_cast<std::uint64_t>(state.st_size) > kMaxNameBytes) {
    return std::nullopt;
  }
  std::string title(static_cast<std::size_t>(state.st_size), '\0');
  std::size_t done = 0;
  while (done < title.size()) {
    const ssize_t got = ::pread(file.get(), title.data() + done, title.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return title;
}

Liveness Probe(const FolderHandle& folder, const std::string& socketName) {
  SocketAddress socketAddress;
  if (!socketAddress.Set(folder, socketName)) return Liveness::kUnreachable;
  const OwnedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return Liveness::kUnreachable;
  if (::connect(socket.get(), socketAddress.get(), socketAddress.size()) == 0) {
    return SamePeerUser(socket.get()) ? Liveness::kLive : Liveness::kForeign;
  }
  const int error = errno;
  if (error == EAGAIN) return Liveness::kLive;
  if (error != ECONNREFUSED) return Liveness::kUnreachable;
  if (IsOwned(folder, socketName)) return Liveness::kRefusing;
  struct stat state {};
  if (Entry(folder, socketName, state) && S_ISSOCK(state.st_mode)) {
    ::unlinkat(folder.descriptor(), socketName.c_str(), 0);
  }
  ::unlinkat(folder.descriptor(), TitleName(socketName).c_str(), 0);
  return Liveness::kStaleRemoved;
}

namespace {

// The process number in "<pid>.<serial>", or 0.
pid_t ProcessOf(std::string_view numbers) {
  pid_t pid = 0;
  for (const char character : numbers) {
    if (character == '.') return pid;
    if (character < '0' || character > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (character - '0');
  }
  return 0;
}

// Only a process that is certainly gone: kill fails for another user's live process
// with EPERM, which counts as alive.
bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void SweepLeftovers(const FolderHandle& folder) {
  struct stat folderState {};
  if (::fstat(folder.descriptor(), &folderState) != 0 || !S_ISDIR(folderState.st_mode) ||
      folderState.st_uid != ::geteuid()) {
    return;
  }
  constexpr std::string_view kNewTitle = "@title@new";
  const std::string_view title = kTitleSuffix;
  std::vector<std::string> names = folder.Names();
  std::erase_if(names, [](const std::string& name) { return name.find('@') == std::string::npos; });
  const auto remove = [&folder](const std::string& name) { ::unlinkat(folder.descriptor(), name.c_str(), 0); };
  for (const std::string& name : names) {
    struct stat state {};
    if (!Entry(folder, name, state) || S_ISDIR(state.st_mode)) continue;
    if (state.st_uid != ::geteuid()) {
      // Planted while the folder was open to others; it is ours again.
      remove(name);
      continue;
    }
    const std::string_view view(name);
    if (view.front() == '@') {
      // "@<pid>.<serial>": a socket between bind and its rename into place.
      if (S_ISSOCK(state.st_mode) && ProcessGone(ProcessOf(view.substr(1)))) remove(name);
    } else if (view.ends_with(kNewTitle)) {
      // "<stem><pid>.<serial>@title@new": its maker locks it right after making it.
      const std::string_view socketName = view.substr(0, view.size() - kNewTitle.size());
      const std::size_t at = socketName.rfind('@');
      if (S_ISREG(state.st_mode) && at != std::string_view::npos &&
          ProcessGone(ProcessOf(socketName.substr(at + 1))) && !LockHeld(folder, name)) {
        remove(name);
      }
    } else if (view.ends_with(title)) {
      // A title whose socket never reached its name, or whose endpoint died after it:
      // its lock tells.
      const std::string socket(view.substr(0, view.size() - title.size()));
      struct stat socketState {};
      if (S_ISREG(state.st_mode) && !Entry(folder, socket, socketState) && errno == ENOENT &&
          !IsOwned(folder, socket)) {
        remove(name);
      }
    }
  }
}

EndpointCore::EndpointCore(FolderHandle folder, const std::string& windowClass, std::string title,
                           MessageHandler handler, const EndpointLimits& limits)
    : folder_(std::move(folder)), title_(std::move(title)), handler_(std::move(handler)), limits_(limits) {
  static std::atomic<std::uint64_t> serial{0};
  const int where = folder_.descriptor();
  const std::string stem = AddressStem(windowClass) + std::to_string(::getpid()) + '.';
  std::string newSocket;
  std::string newTitle;
  try {
    SweepLeftovers(folder_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) Fail(errno);
    // The socket file takes its mode from the socket itself at bind: nothing is changed
    // by name afterwards.
    if (::fchmod(listener_, 0600) != 0) Fail(errno);
    SocketAddress address;
    for (;;) {
      const std::string number = std::to_string(serial++);
      socketName_ = stem + number;
      // Peers reach it through a descriptor of the folder too.
      if (!address.Set(folder_, socketName_)) Fail(errno);
      // Only an endpoint of another process with the same number (another pid
      // namespace) could hold this name; it keeps it.
      struct stat state {};
      if (Entry(folder_, socketName_, state) && Probe(folder_, socketName_) != Liveness::kStaleRemoved) continue;
      // Shorter than the final name, and outside every class's names.
      newSocket = "@" + std::to_string(::getpid()) + '.' + number;
      if (!address.Set(folder_, newSocket)) Fail(errno);
      // A name of this process number is left from a dead process.
      ::unlinkat(where, newSocket.c_str(), 0);
      if (::bind(listener_, address.get(), address.size()) != 0) Fail(errno);
      break;
    }
    address_ = folder_.path() / socketName_;
    if (::listen(listener_, SOMAXCONN) != 0) Fail(errno);

    const std::string titleName = TitleName(socketName_);
    newTitle = titleName + kNewSuffix;
    ::unlinkat(where, newTitle.c_str(), 0);
    titleLock_ = ::openat(where, newTitle.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (titleLock_ < 0) Fail(errno);
    if (::flock(titleLock_, LOCK_EX | LOCK_NB) != 0) Fail(errno);
    for (std::size_t written = 0; written < title_.size();) {
      const ssize_t done = ::write(titleLock_, title_.data() + written, title_.size() - written);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) Fail(done < 0 ? errno : EIO);
      written += static_cast<std::size_t>(done);
    }
    // The title first: a socket under its final name always has its title beside it.
    if (::renameat(where, newTitle.c_str(), where, titleName.c_str()) != 0) Fail(errno);
    newTitle.clear();
    titleName_ = titleName;
    if (::renameat(where, newSocket.c_str(), where, socketName_.c_str()) != 0) Fail(errno);
    newSocket.clear();
    placed_ = true;

    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) Fail(errno);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) Fail(errno);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) != 0) Fail(errno);
    event.data.u64 = kTimerId;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &event) != 0) Fail(errno);
  } catch (...) {
    if (!newSocket.empty()) ::unlinkat(where, newSocket.c_str(), 0);
    if (!newTitle.empty()) ::unlinkat(where, newTitle.c_str(), 0);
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
  // The socket goes first, the title file next, and the lock last: a peer that finds
  // the socket refusing while the lock is held leaves both to this endpoint.
  if (placed_) ::unlinkat(folder_.descriptor(), socketName_.c_str(), 0);
  CloseDescriptor(listener_);
  if (!titleName_.empty()) ::unlinkat(folder_.descriptor(), titleName_.c_str(), 0);
  CloseDescriptor(titleLock_);
  CloseDescriptor(timer_);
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
    } else if (events[i].data.u64 == kTimerId) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t got = ::read(timer_, &expirations, sizeof expirations);
    } else {
      Read(events[i].data.u64);
    }
  }
  if (!closed_) Expire();
}

void EndpointCore::Accept() {
  for (int i = 0; i < kAcceptsPerDispatch && !listenerPausedUntil_; ++i) {
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // The listener stays readable while the backlog waits: make room, or rest.
        if (connections_.empty()) {
          PauseListener();
        } else {
          DropOldest();
        }
        continue;
      }
      return;
    }
    if (!SamePeerUser(socket)) {
      ::close(socket);
      continue;
    }
    if (connections_.size() >= std::max<std::size_t>(limits_.connections, 1)) DropOldest();
    const std::uint64_t id = nextId_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
      ::close(socket);
      continue;
    }
    Connection& connection = connections_[id];
    connection.socket = socket;
    connection.deadline = Clock::now() + limits_.frameTime;
    // A sender writes its whole request right after connecting: it is often here already.
    Read(id);
    if (closed_) return;
  }
}

void EndpointCore::PauseListener() {
  epoll_event event{};
  event.events = 0;
  event.data.u64 = kListenerId;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event);
  listenerPausedUntil_ = Clock::now() + limits_.descriptorBackOff;
}

void EndpointCore::Drop(std::uint64_t id) {
  const auto place = connections_.find(id);
  if (place == connections_.end()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, place->second.socket, nullptr);
  ::close(place->second.socket);
  connections_.erase(place);
}

void EndpointCore::DropOldest() {
  // Numbers grow with every connection: the first is the oldest.
  if (!connections_.empty()) Drop(connections_.begin()->first);
}

void EndpointCore::Expire() {
  const Clock::time_point now = Clock::now();
  std::vector<std::uint64_t> late;
  for (const auto& [id, connection] : connections_) {
    if (connection.deadline <= now) late.push_back(id);
  }
  for (const std::uint64_t id : late) {
    // What arrived while this thread was busy still counts.
    Read(id);
    if (closed_) return;
    Drop(id);
  }
  if (listenerPausedUntil_ && *listenerPausedUntil_ <= now) {
    listenerPausedUntil_.reset();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event);
  }
  ArmTimer();
}

void EndpointCore::ArmTimer() {
  std::optional<Clock::time_point> next = listenerPausedUntil_;
  for (const auto& [id, connection] : connections_) {
    if (!next || connection.deadline < *next) next = connection.deadline;
  }
  itimerspec setting{};
  if (next) {
    // An absolute time on the monotonic clock, which the steady clock reads too; zero
    // would disarm the timer.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(next->time_since_epoch());
    const std::int64_t nanoseconds = std::max<std::int64_t>(since.count(), 1);
    setting.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    setting.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  }
  ::timerfd_settime(timer_, next ? TFD_TIMER_ABSTIME : 0, &setting, nullptr);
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
