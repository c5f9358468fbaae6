#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::CPCoreLib::MultiView {

// A colour entry of the multi-view layout; read and kept, not used.
struct StackColor {
  std::wstring name;
  std::wstring description;
  std::uint32_t color = 0;
  std::uint32_t back_color = 0;

  // Stored colours first, then the texts.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "StackColor");
    archive& make_nvp("color", color);
    archive& make_nvp("back_color", back_color);
    archive& make_nvp("name", name);
    archive& make_nvp("description", description);
  }
};

}  // namespace CorvantiPellora::CPCoreLib::MultiView
