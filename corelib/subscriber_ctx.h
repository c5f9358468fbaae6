#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/guid_serialization.h"

namespace CorvantiPellora::CPCoreLib {

// One person of the solution's address book; alarms name it by id.
struct SubscriberCtx {
  std::wstring name;
  std::wstring telephone;  // for SMS alarms
  std::wstring email;      // for e-mail alarms
  CPCommon::Guid id;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "SubscriberCtx");
    archive& make_nvp("name", name);
    archive& make_nvp("telephone", telephone);
    archive& make_nvp("email", email);
    archive& make_nvp("id", id);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
