#pragma once

#include <cstdint>
#include <list>
#include <string>

// list.hpp of Boost 1.74 uses library_version_type without including it.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/guid_serialization.h"
#include "corelib/record_types.h"
#include "corelib/subscriber_data.h"

namespace CorvantiPellora::CPCoreLib {

// subscriber_type value that selects the address-book recipients
// {00000000-0001-0000-0000-000000000000}.
inline constexpr CPCommon::Guid SubscriberTypeAddressBook{0x00000000, 0x0001, 0x0000, {}};

// One alarm of a task.
struct TaskAlarm {
  static constexpr unsigned int kClassVersion = 2;

  // alarm_type values: popup only, and also by e-mail, SMS or both. Any other value
  // counts as popup only.
  enum Type : std::int32_t { kPopup = 0, kEmail = 1, kSms = 2, kEmailAndSms = 3 };

  std::wstring name;
  Time64 alarm_time = 0;  // local wall-clock time counted as UTC
  Time64 added_time = 0;
  Time64 modify_time = 0;
  std::int32_t alarm_type = kPopup;
  std::wstring alarm_subject;
  std::wstring alarm_body;
  GuidList alarm_subscribers;  // ids of SubscriberCtx entries of the address book
  std::list<SubscriberData> manual_subscribers;
  CPCommon::Guid subscriber_type;

  bool SendsEmail() const { return alarm_type == kEmail || alarm_type == kEmailAndSms; }
  bool SendsSms() const { return alarm_type == kSms || alarm_type == kEmailAndSms; }
  // True: alarm_subscribers apply; false: manual_subscribers, whatever the other
  // list holds.
  bool UsesAddressBook() const { return subscriber_type == SubscriberTypeAddressBook; }

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "TaskAlarm");
    archive& make_nvp("name", name);
    archive& make_nvp("alarm_time", alarm_time);
    archive& make_nvp("added_time", added_time);
    archive& make_nvp("modify_time", modify_time);
    if (version >= 2) {
      archive& make_nvp("alarm_type", alarm_type);
      archive& make_nvp("alarm_subject", alarm_subject);
      archive& make_nvp("alarm_body", alarm_body);
      archive& make_nvp("alarm_subscribers", alarm_subscribers);
      archive& make_nvp("manual_subscribers", manual_subscribers);
      archive& make_nvp("subscriber_type", subscriber_type);
    }
  }
};

}  // namespace CorvantiPellora::CPCoreLib

BOOST_CLASS_VERSION(CorvantiPellora::CPCoreLib::TaskAlarm, 2)
