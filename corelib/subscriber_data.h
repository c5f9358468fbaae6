#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::CPCoreLib {

// A recipient typed in by hand.
struct SubscriberData {
  std::wstring subscriber_name;
  std::wstring subscriber_mobile;  // for SMS
  std::wstring subscriber_email;

  // Stored e-mail first, then name, then mobile.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "SubscriberData");
    archive& make_nvp("subscriber_email", subscriber_email);
    archive& make_nvp("subscriber_name", subscriber_name);
    archive& make_nvp("subscriber_mobile", subscriber_mobile);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
