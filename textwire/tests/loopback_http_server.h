#pragma once

#include <string>
#include <thread>

namespace CorvantiPellora::Textwire::Testing {

// A scripted HTTP peer on 127.0.0.1 for one exchange: it accepts one connection,
// captures one request (header and Content-Length body) and answers as told. Every
// wait is bounded, so a client that never comes cannot hang a test.
class LoopbackHttpServer {
 public:
  enum class Reply {
    kWhole,     // the scripted answer
    kTruncated, // all but its last 20 bytes, then the connection is closed
    kNothing,   // no answer; the connection stays open until the client gives up
    kHangUp,    // the connection is closed at once, before the request is read
    kTrickle,   // the answer a byte at a time, one every 200 ms, until the client gives up
  };

  explicit LoopbackHttpServer(std::string answer, Reply reply = Reply::kWhole);
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer();

  int Port() const { return port_; }
  // The captured request; waits for the exchange to end.
  const std::string& Request();

  // An HTTP/1.1 answer with a length and "Connection: close".
  static std::string Answer(int status, const std::string& contentType, const std::string& body);
  // A port on 127.0.0.1 on which nothing listens.
  static int ClosedPort();

 private:
  void Serve();

  int listener_ = -1;
  int port_ = 0;
  std::string answer_;
  Reply reply_;
  std::string request_;
  std::thread thread_;
};

}  // namespace CorvantiPellora::Textwire::Testing
