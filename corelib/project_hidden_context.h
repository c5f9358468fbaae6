/*
 * Declares the hidden-project data of a project: a flag and two GUIDs, stored in declaration order
 * at class version 0.
 */
#pragma once

#include <boost/serialization/nvp.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/guid_serialization.h"

namespace CorvantiPellora::CPCoreLib {

// Hidden-project data; read and kept, not used.
struct ProjectHiddenContext {
  bool hidden = false;
  CPCommon::Guid old_proj_after;
  CPCommon::Guid old_stack;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "ProjectHiddenContext");
    archive& make_nvp("hidden", hidden);
    // Each GUID element fails the read with std::runtime_error when its text is not a GUID in
    // registry form.
    archive& make_nvp("old_proj_after", old_proj_after);
    archive& make_nvp("old_stack", old_stack);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
