/*
 * Holds a second SMTP account for Boost.Serialization, which reads and writes its elements in the
 * order serialize names them, so a stored file must list them the same way. The stored version is
 * checked before any element is read. The password passes through SerializePassword: protected on
 * save, made plain again on load.
 */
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

// A second SMTP account record, kept in email_queue_settings.xml under the same
// root name as EmailSettingsCtx. `use_above_setting` is stored but nothing reads it.
struct EmailQueueSettingsCtx {
  static constexpr unsigned int kClassVersion = 0;

  bool use_above_setting = true;
  std::wstring mail_from;
  std::wstring smtp_server;
  std::int32_t port = 25;
  std::wstring display_name;
  std::wstring user_name;
  std::wstring password;  // plain in memory, protected on disk

  friend bool operator==(const EmailQueueSettingsCtx&, const EmailQueueSettingsCtx&) = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "email_settings_section");
    archive & make_nvp("use_above_setting", use_above_setting);
    archive & make_nvp("mail_from", mail_from);
    archive & make_nvp("smtp_server", smtp_server);
    archive & make_nvp("port", port);
    archive & make_nvp("display_name", display_name);
    archive & make_nvp("user_name", user_name);
    // Saving throws when the password cannot be protected, so the record is never written with it
    // in the clear.
    SerializePassword(archive, password);
  }
};

}  // namespace CorvantiPellora::Postvane

// With tracking off, each record is stored as a plain value, without object ids.
BOOST_CLASS_VERSION(CorvantiPellora::Postvane::EmailQueueSettingsCtx,
                    CorvantiPellora::Postvane::EmailQueueSettingsCtx::kClassVersion)
BOOST_CLASS_TRACKING(CorvantiPellora::Postvane::EmailQueueSettingsCtx, boost::serialization::track_never)
