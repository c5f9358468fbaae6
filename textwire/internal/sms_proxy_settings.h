#pragma once

#include <string>

namespace CorvantiPellora::Textwire {

// The HTTP proxy every service call goes through; an empty host means none.
// Process-wide, in memory only; changed only by SetProxy and ClearProxy.
struct SmsProxySettings {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

// Built on first use, destroyed when the library is unloaded. No lock: callers keep
// changes apart from running calls.
SmsProxySettings& ProxySettings();

}  // namespace CorvantiPellora::Textwire
