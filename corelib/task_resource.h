/*
 * Declares a resource assignment record at class version 0. It holds a resource name, a calendar
 * GUID, a date, and cost and availability values, each paired with a timed_ integer.
 */
#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/guid_serialization.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib {

// A resource assignment; read and kept, not used.
struct TaskResource {
  std::wstring resource;
  // Stored through the Guid serializer. Text that is not a registry-form GUID fails the read with
  // std::runtime_error.
  CPCommon::Guid calendar;
  Time64 date = 0;
  float cost = 0;
  std::int32_t timed_cost = 0;
  std::int64_t availability = 0;
  std::int32_t timed_availability = 0;

  // The date is stored before the calendar.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "TaskResource");
    // This order is the stored order. The XML archive matches elements by name in sequence, so
    // reordering breaks existing documents.
    archive& make_nvp("resource", resource);
    archive& make_nvp("date", date);
    archive& make_nvp("calendar", calendar);
    archive& make_nvp("cost", cost);
    archive& make_nvp("timed_cost", timed_cost);
    archive& make_nvp("availability", availability);
    archive& make_nvp("timed_availability", timed_availability);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
