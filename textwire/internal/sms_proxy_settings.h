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

// Built on first use, destroyed when the library is unloaded. Both take a lock of
// their own, so a change may come from any thread while calls run: a call copies the
// settings when it starts, so a change reaches the next call, never one in progress.
SmsProxySettings CurrentProxySettings();
void UseProxySettings(const SmsProxySettings& settings);

}  // namespace CorvantiPellora::Textwire
