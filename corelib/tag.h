#pragma once

#include <string>
#include <vector>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::CPCoreLib {

// A tag of the solution; read and kept, not used.
struct Tag {
  std::wstring name;
  std::wstring purpose;
  // Bytes; the archive stores each as a signed decimal number.
  std::vector<char> image;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "Tag");
    archive& make_nvp("name", name);
    archive& make_nvp("purpose", purpose);
    archive& make_nvp("image", image);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
