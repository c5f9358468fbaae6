#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "corelib/day_context.h"
#include "corelib/holiday_context.h"

namespace CorvantiPellora::CPCoreLib {

// A working calendar; read and kept, not used.
struct CalendarContext {
  DayContext std_day;
  std::int32_t off_days = 0;
  std::map<std::uint32_t, HolidayContext> except_days;
  std::wstring name;

  // The name is stored first although declared last.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "CalendarContext");
    archive& make_nvp("name", name);
    archive& make_nvp("std_day", std_day);
    archive& make_nvp("off_days", off_days);
    archive& make_nvp("except_days", except_days);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
