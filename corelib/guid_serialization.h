#pragma once

#include <stdexcept>
#include <string>

#include <boost/serialization/level.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "common/guid.h"

// The archive form of the system's one GUID type: a record (class version 0) with
// the single element "guid" holding the registry text. Text that is not a GUID in
// registry form (either case of hexadecimal digits) fails with std::runtime_error
// "can't deserealize guid", on reading and on writing alike.
namespace boost::serialization {

template <class Archive>
void serialize(Archive& archive, CorvantiPellora::CPCommon::Guid& guid, const unsigned int version) {
  CorvantiPellora::CPCommon::CheckStoredVersion(version, 0, "Guid");
  std::wstring text = CorvantiPellora::CPCommon::GuidToString(guid);
  archive& boost::serialization::make_nvp("guid", text);
  const auto parsed = CorvantiPellora::CPCommon::GuidFromString(text);
  if (!parsed) throw std::runtime_error("can't deserealize guid");
  guid = *parsed;
}

}  // namespace boost::serialization

BOOST_CLASS_IMPLEMENTATION(CorvantiPellora::CPCommon::Guid, boost::serialization::object_class_info)
BOOST_CLASS_TRACKING(CorvantiPellora::CPCommon::Guid, boost::serialization::track_selectively)
BOOST_CLASS_VERSION(CorvantiPellora::CPCommon::Guid, 0)
