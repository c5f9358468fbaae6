#pragma once

#include <boost/serialization/nvp.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::CPCoreLib {

// The load limit that goes with a TaskResource; read and kept, not used.
struct TaskLoadResource {
  float load_max = 0;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CPCommon::CheckStoredVersion(version, 0, "TaskLoadResource");
    archive& boost::serialization::make_nvp("load_max", load_max);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
