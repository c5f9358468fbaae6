#pragma once

#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/internal/message_frame.h"
#include "platform/message_endpoint.h"

namespace CorvantiPellora::Platform::internal {

// The serving side of one endpoint: the listening socket, its connections and an
// epoll descriptor over all of them. Single-threaded: only its serving thread touches
// it, re-entrantly while a send on that thread waits.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  // Binds the socket of windowClass (UTF-8) in folder; throws Win32Exception.
  EndpointCore(const std::filesystem::path& folder, const std::string& windowClass, std::string title,
               MessageHandler handler);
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
    FrameReader reader{FrameReader::Side::kRequests};
  };

  void Accept();
  void Read(std::uint64_t id);
  void Drop(std::uint64_t id);
  std::string Answer(const FrameReader& request);

  const std::string title_;
  const MessageHandler handler_;
  std::filesystem::path address_;
  int listener_ = -1;
  int epoll_ = -1;
  bool closed_ = false;
  // Keyed by a number never reused, so that an event read before a nested dispatch
  // closed its connection cannot reach a newer one on the same descriptor.
  std::map<std::uint64_t, Connection> connections_;
  std::uint64_t nextId_ = 1;
};

// The socket file name's stem for a class: the class with every byte other than
// letters, digits, '-', '_', '.', '{' and '}' written as %XX, then '@'.
std::string AddressStem(const std::string& windowClass);

// False when path does not fit a socket address.
bool FillSocketAddress(const std::filesystem::path& path, sockaddr_un& address);

// This process's endpoints by the thread that serves them. Entries of destroyed
// endpoints are dropped as they are found.
void AddServedEndpoint(const std::shared_ptr<EndpointCore>& core, std::thread::id thread);
void RemoveServedEndpoint(const EndpointCore* core);
std::vector<std::shared_ptr<EndpointCore>> EndpointsServedBy(std::thread::id thread);

}  // namespace CorvantiPellora::Platform::internal
