#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::CPCommon {

// The web proxy through which the SMS service is reached, as proxy_settings.xml keeps
// it (item "proxy_settings"). Other programs write that file; the alarm program only
// reads it. password holds what the file holds: a protected form or, in older files,
// the plain password.
struct ProxySettingsCtx {
  std::string host;
  std::uint16_t port = 8080;
  std::string user;
  std::string password;
  bool use_proxy = false;

  friend bool operator==(const ProxySettingsCtx&, const ProxySettingsCtx&) = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CheckStoredVersion(version, 0, "ProxySettingsCtx");
    archive& boost::serialization::make_nvp("host", host);
    archive& boost::serialization::make_nvp("port", port);
    archive& boost::serialization::make_nvp("user", user);
    archive& boost::serialization::make_nvp("password", password);
    archive& boost::serialization::make_nvp("use_proxy", use_proxy);
  }
};

}  // namespace CorvantiPellora::CPCommon
