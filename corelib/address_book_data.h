#pragma once

#include <list>

// list.hpp of Boost 1.74 uses library_version_type without including it.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/nvp.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/address_group_ctx.h"
#include "corelib/subscriber_ctx.h"

namespace CorvantiPellora::CPCoreLib {

// The solution's address book.
struct AddressBookData {
  std::list<AddressGroupCtx> group_list;
  std::list<SubscriberCtx> subscribers_list;

  // The first entry of subscribers_list with this id, or null. Groups are not
  // searched.
  const SubscriberCtx* FindSubscriber(const CPCommon::Guid& id) const {
    for (const SubscriberCtx& subscriber : subscribers_list) {
      if (subscriber.id == id) return &subscriber;
    }
    return nullptr;
  }

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "AddressBookData");
    archive& make_nvp("group_list", group_list);
    archive& make_nvp("subscribers_list", subscribers_list);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
