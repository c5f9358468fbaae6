/*
 * Declares a project's tax, a name and a float rate, as a version 0 record with two elements in
 * declaration order.
 */
#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::CPCoreLib {

// A project's tax; read and kept, not used.
struct ProjectTax {
  std::wstring name;
  float tax = 0;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "ProjectTax");
    archive& make_nvp("name", name);
    archive& make_nvp("tax", tax);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
