/*
 * Holds one stack of the multi-view layout and its archive form at class version 2. Records of an
 * older version leave out the fields added later, and serialize skips exactly those fields for
 * them.
 */
#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib::MultiView {

// A stack of the multi-view layout; read and kept, not used.
struct StackContext {
  // Must stay equal to the number in BOOST_CLASS_VERSION below: the archive writes that number,
  // and reading checks stored versions against this one.
  static constexpr unsigned int kClassVersion = 2;

  std::wstring name;
  std::wstring summary;
  std::int32_t color = 0;
  GuidList projects;
  std::uint32_t number = 1;
  Time64 created_time = 0;
  Time64 updated_time = 0;
  bool expanded = true;

  // number is stored before projects.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "StackContext");
    archive& make_nvp("name", name);
    archive& make_nvp("summary", summary);
    archive& make_nvp("color", color);
    archive& make_nvp("number", number);
    archive& make_nvp("projects", projects);
    // A version 0 record ends after projects. The times and expanded then keep whatever the object
    // held before the read; for a new object that is 0, 0 and true.
    if (version >= 1) {
      archive& make_nvp("created_time", created_time);
      archive& make_nvp("updated_time", updated_time);
    }
    if (version >= 2) archive& make_nvp("expanded", expanded);
  }
};

}  // namespace CorvantiPellora::CPCoreLib::MultiView

BOOST_CLASS_VERSION(CorvantiPellora::CPCoreLib::MultiView::StackContext, 2)
