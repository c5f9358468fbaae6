/*
 * Holds one calendar day's working hours: a day-off flag and four unsigned times for the start and
 * end of work and of a break. serialize checks the stored class version against 0, then handles
 * the fields in declaration order, which is the stored order.
 */
#pragma once

#include <cstdint>

#include <boost/serialization/nvp.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::CPCoreLib {

// Working hours of a calendar day; read and kept, not used.
struct DayContext {
  bool day_off = false;
  std::uint32_t start_time = 0;
  std::uint32_t end_time = 0;
  std::uint32_t start_break = 0;
  std::uint32_t end_break = 0;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "DayContext");
    archive& make_nvp("day_off", day_off);
    archive& make_nvp("start_time", start_time);
    archive& make_nvp("end_time", end_time);
    archive& make_nvp("start_break", start_break);
    archive& make_nvp("end_break", end_break);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
