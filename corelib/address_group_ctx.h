#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/guid_serialization.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib {

// A named group of address-book entries. Alarm recipients are matched against
// subscriber ids only, so a group id selects nobody.
struct AddressGroupCtx {
  std::wstring name;
  GuidList subscribers_list;  // ids of SubscriberCtx entries
  CPCommon::Guid id;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "AddressGroupCtx");
    archive& make_nvp("name", name);
    archive& make_nvp("subscribers_list", subscribers_list);
    archive& make_nvp("id", id);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
