/*
 * Runs a one-shot scripted HTTP peer on a loopback port for tests. The constructor binds a
 * system-chosen port, listens with a backlog of one and starts a thread running Serve; Serve
 * accepts one connection, reads until the request is complete, answers as the Reply mode says and
 * closes. Request() and the destructor both join that thread, so request_ is read only after Serve
 * has finished writing it.
 */
#include "textwire/tests/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace CorvantiPellora::Textwire::Testing {

namespace {

// Bounds each wait for a connection or for request bytes, so a client that never comes lets the
// thread end after ten seconds.
constexpr int kWaitMilliseconds = 10000;
constexpr std::size_t kMaxRequestBytes = 1 << 20;

bool WaitReadable(int socket, int milliseconds = kWaitMilliseconds) {
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, milliseconds) == 1;
}

// The zeroed address asks for port 0, so the system picks a free port, which getsockname then
// reads back into port.
int BindLoopback(int& port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(socket);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(address.sin_port);
  return socket;
}

// The request is complete once its header and as many body bytes as it announced
// have arrived.
bool RequestComplete(const std::string& request) {
  const std::size_t headerEnd = request.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return false;
  const std::size_t lengthLine = request.find("Content-Length: ");
  // Without a length line inside the header, the header alone completes the request.
  if (lengthLine == std::string::npos || lengthLine > headerEnd) return true;
  // 16 is the length of "Content-Length: "; with the blank line starting at offset 200 and 120
  // body bytes announced, the request is complete at 324 bytes.
  const std::size_t length = std::strtoul(request.c_str() + lengthLine + 16, nullptr, 10);
  return request.size() >= headerEnd + 4 + length;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::string answer, Reply reply)
    : answer_(std::move(answer)), reply_(reply) {
  listener_ = BindLoopback(port_);
  if (listen(listener_, 1) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

const std::string& LoopbackHttpServer::Request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

std::string LoopbackHttpServer::Answer(int status, const std::string& contentType,
                                       const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

int LoopbackHttpServer::ClosedPort() {
  int port = 0;
  close(BindLoopback(port));
  return port;
}

void LoopbackHttpServer::Serve() {
  if (!WaitReadable(listener_)) return;
  const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  if (reply_ == Reply::kHangUp) {
    close(connection);
    return;
  }
  char buffer[4096];
  while (!RequestComplete(request_) && request_.size() < kMaxRequestBytes &&
         WaitReadable(connection)) {
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request_.append(buffer, static_cast<std::size_t>(got));
  }
  std::string reply = answer_;
  // A 25-byte answer sends its first 5 bytes; one of 20 bytes or fewer sends nothing before the
  // close.
  if (reply_ == Reply::kTruncated) reply.resize(reply.size() > 20 ? reply.size() - 20 : 0);
  if (reply_ == Reply::kTrickle) {
    // Never quiet for long, never done: only a limit on the whole exchange ends it.
    for (std::size_t sent = 0; sent < reply.size(); ++sent) {
      // The 200 ms wait both paces the bytes and watches the client: a readable socket means it
      // wrote or closed, which ends the trickle, as does a failed send.
      if (WaitReadable(connection, 200) || send(connection, &reply[sent], 1, MSG_NOSIGNAL) != 1) {
        break;
      }
    }
  } else if (reply_ != Reply::kNothing) {
    // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE in the test process.
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
  } else {
    // Hold the line until the client's own time limit closes it.
    while (WaitReadable(connection) && recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
  }
  close(connection);
}

}  // namespace CorvantiPellora::Textwire::Testing
