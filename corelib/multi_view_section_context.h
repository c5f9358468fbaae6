#pragma once

#include <boost/serialization/nvp.hpp>

#include "common/archive_version.h"
#include "corelib/multi_view_stack_context.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib::MultiView {

// A section of the multi-view layout: its stacks by GUID; read and kept, not used.
struct SectionContext {
  GuidKeyedList<StackContext> stacks;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CPCommon::CheckStoredVersion(version, 0, "SectionContext");
    archive& boost::serialization::make_nvp("stacks", stacks);
  }
};

}  // namespace CorvantiPellora::CPCoreLib::MultiView
