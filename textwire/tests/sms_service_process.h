#pragma once

#include <sys/types.h>

#include <string>

namespace CorvantiPellora::Textwire::Testing {

// The stand-in SMS web service (cp-sms-service beside the tests) on a free port of
// 127.0.0.1. It stops by itself after two minutes should a test leave it behind.
class SmsServiceProcess {
 public:
  SmsServiceProcess();
  SmsServiceProcess(const SmsServiceProcess&) = delete;
  SmsServiceProcess& operator=(const SmsServiceProcess&) = delete;
  ~SmsServiceProcess();

  int Port() const { return port_; }
  std::string Endpoint() const;
  // Stops the service and returns what it printed it held, "alarm" lines and "end".
  std::string Stop();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

}  // namespace CorvantiPellora::Textwire::Testing
