#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::KeepersLib {

// One thought pad of a project or task: its text, background colour, scroll
// position and zoom. Kept as read; nothing uses it.
struct ThoughtpadData_t {
  static constexpr unsigned int kClassVersion = 2;

  std::wstring pad;
  std::uint32_t bk_color = 0xFFFFFFFF;
  std::int32_t scrollPosX = 0;
  std::int32_t scrollPosY = 0;
  std::pair<std::int32_t, std::int32_t> zoom{1, 1};

  // The zoom is stored before the scroll position.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "ThoughtpadData_t");
    archive& make_nvp("pad", pad);
    archive& make_nvp("bk_color", bk_color);
    if (version >= 2) {
      archive& make_nvp("zoom", zoom);
      archive& make_nvp("scrollPosX", scrollPosX);
      archive& make_nvp("scrollPosY", scrollPosY);
    }
  }
};

}  // namespace CorvantiPellora::KeepersLib

BOOST_CLASS_VERSION(CorvantiPellora::KeepersLib::ThoughtpadData_t, 2)
