#pragma once

#include <cstdint>

#include <boost/serialization/nvp.hpp>

#include "common/archive_version.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib {

// Ink notes of a task or project; read and kept, not used.
class InkNotes_t {
 public:
  WideStringPair first;
  std::uint32_t second = kWhiteColor;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CPCommon::CheckStoredVersion(version, 0, "InkNotes_t");
    archive& boost::serialization::make_nvp("first", first);
    archive& boost::serialization::make_nvp("second", second);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
