#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace CorvantiPellora::Postvane::Testing {

// The loopback SMTP server of smtp_server.py, run as a child process for one test.
// It requires AUTH with the given account and is ended when this object goes; it
// stops by itself when the test process is gone, or after two minutes. What arrived is read back from its output folder.
class SmtpTestServer {
 public:
  enum class Tls { kNone, kStartTls, kImplicit };

  struct Options {
    std::string user = "alarm-user";
    std::string password = "alarm-password";
    Tls tls = Tls::kNone;
    std::string refuseRecipientsWith;  // RCPT of an address holding this is refused
    std::string deferRecipientsWith;   // RCPT of an address holding this gets a 450
    int port = 0;                      // 0: a free one
    // When set, the server waits after a message's data until this file exists before
    // it keeps the message and answers: a mail held in its exchange.
    std::filesystem::path holdDataUntil;
  };

  SmtpTestServer(const std::filesystem::path& outputFolder, Options options);
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;
  ~SmtpTestServer();

  // 0 when the server did not start (the test has failed already).
  int port() const { return port_; }
  // The server's self-signed certificate, to be trusted by the client.
  std::filesystem::path certificate() const { return output_ / "cert.pem"; }

  // Every message received so far, in order: envelope, login, TLS and the decoded
  // message under "decoded".
  std::vector<boost::property_tree::ptree> Messages() const;
  // Every AUTH attempt so far.
  std::vector<boost::property_tree::ptree> AuthAttempts() const;

 private:
  std::filesystem::path output_;
  pid_t child_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on (bound once, then closed).
int ClosedPort();

// The texts of the children of a JSON array.
std::vector<std::string> Strings(const boost::property_tree::ptree& array);

}  // namespace CorvantiPellora::Postvane::Testing
