#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_messages.h"

namespace CorvantiPellora::Platform {

namespace internal {
class EndpointCore;
}

// Answers one message; what it returns is the sender's answer. An exception it throws
// is swallowed and answered with 0.
using MessageHandler = std::function<std::int64_t(const WindowMessage& message)>;

// What one endpoint grants its peers. A connection that has not delivered its whole
// request within frameTime of being accepted is closed. Past connections, the oldest
// is closed for each new one. When the process runs out of descriptors, the oldest
// connection is closed to make room, or with none left the listener rests for
// descriptorBackOff instead of waking its thread for ever.
struct EndpointLimits {
  std::chrono::milliseconds frameTime{3000};
  std::size_t connections = 64;
  std::chrono::milliseconds descriptorBackOff{250};
};

// A hidden window that other processes of the same user find by class and title and
// send messages to: a listening Unix socket in a folder (the runtime folder unless one
// is given), named after the class, and beside it a file with its title, so that it
// is found while its thread is busy. The socket appears under its name only once it
// listens. Its folder may have a path of any length (see internal::SocketAddress). The
// folder is opened once (the runtime folder, or the one given, through FolderHandle)
// and held while the endpoint lives: the socket is bound, renamed and removed, and
// leftovers swept, through its descriptor only, so a folder whose name is swapped for
// a link or another folder meanwhile is never reached.
// Peers of another user are refused on connection; a malformed, oversized or
// late frame closes its own connection only (EndpointLimits).
//
// Serving kByDescriptor: Descriptor() becomes readable whenever there is work, and
// Dispatch() does it without ever blocking (an event loop or a host polls them); the
// endpoint belongs to the thread that creates it, which must be the one that calls
// Dispatch and destroys it. kByOwnThread: a thread of its own serves it and calls the
// handler. In both cases a send made on the serving thread (a handler's included)
// keeps serving the endpoint while it waits, so handlers must allow re-entry.
class MessageEndpoint {
 public:
  enum class Serving { kByDescriptor, kByOwnThread };

  // Throws Win32Exception: EINVAL for an empty class, ENAMETOOLONG for a class or
  // title longer than kMaxNameBytes in UTF-8 or a socket name too long to reach
  // through the folder's descriptor, errors of the folder (RuntimeFolder,
  // FolderHandle::Open), and the socket's own errors. The socket file is 0600.
  MessageEndpoint(const std::wstring& windowClass, const std::wstring& title, MessageHandler handler,
                  Serving serving = Serving::kByDescriptor, const std::filesystem::path& folder = {},
                  const EndpointLimits& limits = {});
  MessageEndpoint(const MessageEndpoint&) = delete;
  MessageEndpoint& operator=(const MessageEndpoint&) = delete;
  // Stops the serving thread (waiting for a handler that runs), closes every
  // connection and removes the socket and title files.
  ~MessageEndpoint();

  // The descriptor to poll for reading; -1 when the endpoint serves itself.
  int Descriptor() const;
  // Accepts, reads and answers what is ready, then returns. Never blocks (the handler
  // aside). Does nothing when the endpoint serves itself.
  void Dispatch();

  // What FindEndpoint and EnumerateEndpoints return for this endpoint.
  const std::filesystem::path& Address() const;

 private:
  void Serve(int stopEvent);

  const Serving serving_;
  std::shared_ptr<internal::EndpointCore> core_;
  int stopEvent_ = -1;
  std::thread thread_;
};

// The live endpoints of windowClass in folder, in the order of their addresses; with
// no folder given, those of every folder of RuntimeFolders(), folder by folder, so that
// a window made in any of this user's runtime folders is found. Only sockets of this
// user count: another user's entry is passed over, and removed when the folder is
// this user's. A listener whose thread is busy or stopped is live. A socket that
// refuses connection is not listed, and is removed as stale unless a live endpoint
// still owns it (one that is closing). Never waits for an endpoint's serving.
std::vector<std::filesystem::path> EnumerateEndpoints(const std::wstring& windowClass,
                                                      const std::filesystem::path& folder = {});

// The first live endpoint of windowClass whose title is title. The title is read from
// the file beside the socket, so a busy endpoint is found at once; only a socket
// without one (made by an older build) is asked within timeout (the default send time
// limit when unset), and passed over when it does not answer in time.
std::optional<std::filesystem::path> FindEndpoint(const std::wstring& windowClass, const std::wstring& title,
                                                  const std::filesystem::path& folder = {},
                                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

enum class SendStatus {
  kAnswered,
  kTimedOut,
  kNoEndpoint,      // nothing listens there (a stale socket was removed)
  kClosed,          // the endpoint closed the connection without a valid answer
  kInvalidMessage,  // a number above 0xFFFF or not registered here, or copy data too big
};

struct SendResult {
  SendStatus status = SendStatus::kNoEndpoint;
  std::int64_t answer = 0;  // 0 unless kAnswered
};

// The time limit of sends that name none: 5 seconds until set. Thread-safe.
void SetDefaultSendTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds DefaultSendTimeout();

// Nothing is sent unless the socket file and the process listening behind it
// (SO_PEERCRED) are both this user's; otherwise the status is kNoEndpoint.
// Sends message to the endpoint at address and waits for its answer at most timeout,
// serving meanwhile every endpoint of this process that the calling thread serves, so
// two programs that send to each other never deadlock. A registered number travels as
// its name; dwData and data travel with WM_COPYDATA only. Never throws.
SendResult SendMessageTimeout(const std::filesystem::path& address, const WindowMessage& message,
                              std::chrono::milliseconds timeout);
// The same within the default time limit: the answer, or 0 when there is none.
std::int64_t SendMessage(const std::filesystem::path& address, const WindowMessage& message);

}  // namespace CorvantiPellora::Platform
