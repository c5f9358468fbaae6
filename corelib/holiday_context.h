#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "corelib/day_context.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib {

// An exception day of a calendar; read and kept, not used.
struct HolidayContext {
  std::wstring name;
  Time64 date = 0;
  bool take_part_in_calc = false;
  DayContext day;

  // The day is stored before the flag.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "HolidayContext");
    archive& make_nvp("name", name);
    archive& make_nvp("date", date);
    archive& make_nvp("day", day);
    archive& make_nvp("take_part_in_calc", take_part_in_calc);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
