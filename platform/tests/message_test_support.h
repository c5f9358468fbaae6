#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace CorvantiPellora::Platform::Testing {

// A private folder with a short path, as socket addresses need; removed with its
// contents.
class SocketFolder {
 public:
  SocketFolder() {
    char pattern[] = "/tmp/cp-msg-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  SocketFolder(const SocketFolder&) = delete;
  SocketFolder& operator=(const SocketFolder&) = delete;
  ~SocketFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Little-endian numbers, as the frames carry them, written by hand from the format.
inline std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}
inline std::string Header(std::uint32_t kind, std::uint32_t bodySize) {
  return "CPWM" + Le(kind, 4) + Le(bodySize, 4);
}
inline std::string MessageBody(std::uint32_t message, const std::string& name, std::uint64_t wParam,
                               std::int64_t lParam, std::uint64_t dwData = 0, const std::string& data = {}) {
  return Le(message, 4) + Le(name.size(), 2) + name + Le(wParam, 8) + Le(static_cast<std::uint64_t>(lParam), 8) +
         Le(dwData, 8) + Le(data.size(), 4) + data;
}

// A client that speaks raw bytes, to reach an endpoint the way a faulty or foreign
// peer would.
class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& address) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, address.c_str(), sizeof where.sun_path - 1);
    connected_ = ::connect(socket_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { ::close(socket_); }

  bool connected() const { return connected_; }
  // Whether something (bytes or the end) is there to read, without waiting.
  bool Readable() const {
    pollfd watched{socket_, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
  }
  // Whether the endpoint has closed its end by now, without waiting.
  bool ClosedByPeer() const {
    pollfd watched{socket_, POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    char byte = 0;
    return ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  bool Write(const std::string& bytes) {
    return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void EndWriting() { ::shutdown(socket_, SHUT_WR); }

  // Everything the endpoint sends until it closes; closed tells whether it did within
  // the limit.
  std::string ReadAll(bool& closed, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string got;
    closed = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watched{socket_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return got;
      char buffer[4096];
      const ssize_t size = ::recv(socket_, buffer, sizeof buffer, 0);
      if (size <= 0) {
        closed = true;
        return got;
      }
      got.append(buffer, static_cast<std::size_t>(size));
    }
  }

 private:
  int socket_ = -1;
  bool connected_ = false;
};

}  // namespace CorvantiPellora::Platform::Testing
