#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_handle.h"
#include "platform/internal/message_frame.h"
#include "platform/message_endpoint.h"

namespace CorvantiPellora::Platform::internal {

// The serving side of one endpoint: the listening socket, its connections, a timer
// for their time limits and an epoll descriptor over all of them. Single-threaded:
// only its serving thread touches it, re-entrantly while a send on that thread waits.
//
// Beside the socket lies its title file (TitleFile), which holds the title and stays
// locked while the endpoint lives: peers read the title without the serving thread,
// and a socket that refuses is known stale only when nobody holds that lock. Both are
// made under temporary names and renamed into place, the socket once it listens, so
// that a socket file under its final name always has a listener or a dead owner.
// Everything in the folder is done through the folder's descriptor, held for the
// endpoint's life: the socket is bound there through DescriptorPath, with its mode
// set on the socket before bind, and never reached by the folder's path.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  using Clock = std::chrono::steady_clock;

  // Binds the socket of windowClass (UTF-8) in folder; throws Win32Exception.
  EndpointCore(FolderHandle folder, const std::string& windowClass, std::string title,
               MessageHandler handler, const EndpointLimits& limits = {});
  EndpointCore(const EndpointCore&) = delete;
  EndpointCore& operator=(const EndpointCore&) = delete;
  ~EndpointCore();

  int Descriptor() const { return epoll_; }
  const std::filesystem::path& Address() const { return address_; }

  void Dispatch();
  // Closes every descriptor and removes the socket file; Dispatch does nothing after.
  void Close();

 private:
  struct Connection {
    int socket = -1;
    Clock::time_point deadline;
    FrameReader reader{FrameReader::Side::kRequests};
  };

  void Accept();
  void Read(std::uint64_t id);
  void Drop(std::uint64_t id);
  void DropOldest();
  // Closes the connections past their limit and lets the listener in again after a
  // back-off; then sets the timer for the next of these moments.
  void Expire();
  void ArmTimer();
  void PauseListener();
  std::string Answer(const FrameReader& request);

  const FolderHandle folder_;
  const std::string title_;
  const MessageHandler handler_;
  const EndpointLimits limits_;
  std::filesystem::path address_;
  std::string socketName_;
  std::string titleName_;  // empty until the title file is in place
  int listener_ = -1;
  int titleLock_ = -1;
  int timer_ = -1;
  int epoll_ = -1;
  bool placed_ = false;  // the socket is under its final name
  bool closed_ = false;
  // Set while the listener is out of the epoll set because descriptors ran out.
  std::optional<Clock::time_point> listenerPausedUntil_;
  // Keyed by a number never reused, so that an event read before a nested dispatch
  // closed its connection cannot reach a newer one on the same descriptor.
  std::map<std::uint64_t, Connection> connections_;
  std::uint64_t nextId_ = 1;
};

// The socket file name's stem for a class: the class with every byte other than
// letters, digits, '-', '_', '.', '{' and '}' written as %XX, then '@'.
std::string AddressStem(const std::string& windowClass);

// The address of the socket at a path of any length: the path itself when it fits
// sun_path, else the socket's name under /proc/self/fd/N, N a descriptor of its folder
// held while the address lives; or a name in a folder held open, always through its
// descriptor.
class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress();

  // False (errno set) when path cannot be reached this way either.
  bool Set(const std::filesystem::path& path);
  // False (ENAMETOOLONG) when the name does not fit.
  bool Set(const FolderHandle& folder, std::string_view name);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int folder_ = -1;
};

// Whether the socket at the other end of a connected socket belongs to this user.
bool SamePeerUser(int socket);

// Removes from folder, when it is this user's, what endpoints of dead processes left:
// a socket under its temporary name, a title file without its socket, a title file
// that was never renamed into place; and every endpoint-shaped entry of another user.
void SweepLeftovers(const FolderHandle& folder);

// The file beside the socket at address that holds its title.
std::filesystem::path TitleFile(const std::filesystem::path& address);
// The same for a socket's name in its folder.
std::string TitleName(std::string_view socketName);
// The title in the title file of the socket at address, read without its endpoint;
// nothing when there is none or it is not a plain file of this user within bounds.
std::optional<std::string> ReadTitle(const std::filesystem::path& address);

enum class Liveness { kLive, kForeign, kRefusing, kStaleRemoved, kUnreachable };
// Connects to the socket socketName in folder, through the folder's descriptor, and
// lets go at once. A listener takes the connection (or has its backlog full): kLive,
// whether or not its thread is free; kForeign when the process listening there is
// another user's. A socket that refuses while its title file is locked belongs to an
// endpoint that is closing: kRefusing. One that refuses with nobody holding that lock
// is stale: it is removed with its title file.
Liveness Probe(const FolderHandle& folder, const std::string& socketName);

// This process's endpoints by the thread that serves them. Entries of destroyed
// endpoints are dropped as they are found.
void AddServedEndpoint(const std::shared_ptr<EndpointCore>& core, std::thread::id thread);
void RemoveServedEndpoint(const EndpointCore* core);
std::vector<std::shared_ptr<EndpointCore>> EndpointsServedBy(std::thread::id thread);

}  // namespace CorvantiPellora::Platform::internal
