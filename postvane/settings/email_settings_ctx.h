#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "postvane/settings/protected_password.h"

namespace CorvantiPellora::Postvane {

// The SMTP account of alarm e-mail and whether Vigilor sends alarm e-mail at all,
// as kept in email_settings.xml. Elements in field order; "via_vigilor" exists from
// class version 1 on, and a version 0 file leaves it as the record held it.
struct EmailSettingsCtx {
  static constexpr unsigned int kClassVersion = 1;

  std::wstring mail_from;
  std::wstring smtp_server;
  std::int32_t port = 25;
  std::wstring display_name;
  std::wstring user_name;
  std::wstring password;  // plain in memory, protected on disk
  bool via_vigilor = true;

  friend bool operator==(const EmailSettingsCtx&, const EmailSettingsCtx&) = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "email_settings_section");
    archive & make_nvp("mail_from", mail_from);
    archive & make_nvp("smtp_server", smtp_server);
    archive & make_nvp("port", port);
    archive & make_nvp("display_name", display_name);
    archive & make_nvp("user_name", user_name);
    SerializePassword(archive, password);
    // Files of version 0 have no "via_vigilor"; it keeps its default. Saving is
    // handed the current version, so it always writes it.
    if (version >= 1) {
      archive & make_nvp("via_vigilor", via_vigilor);
    }
  }
};

}  // namespace CorvantiPellora::Postvane

BOOST_CLASS_VERSION(CorvantiPellora::Postvane::EmailSettingsCtx,
                    CorvantiPellora::Postvane::EmailSettingsCtx::kClassVersion)
BOOST_CLASS_TRACKING(CorvantiPellora::Postvane::EmailSettingsCtx, boost::serialization::track_never)
