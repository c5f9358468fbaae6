/*
 * Holds a named filter of the solution with two GUID lists, targets and exceptions. serialize
 * checks the stored class version against 0, then handles name, targets and exceptions in
 * declaration order, which is the stored order.
 */
#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib {

// A filter of the solution; read and kept, not used.
struct FilterContext {
  std::wstring name;
  GuidList targets;
  GuidList exceptions;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "FilterContext");
    archive& make_nvp("name", name);
    archive& make_nvp("targets", targets);
    archive& make_nvp("exceptions", exceptions);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
