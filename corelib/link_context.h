/*
 * Declares the archive record for a link between two tasks. One serialize method reads and writes
 * two GUID elements, a lag, the notes and a type, in the order they are declared.
 */
#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/guid_serialization.h"

namespace CorvantiPellora::CPCoreLib {

// A link between two tasks; read and kept, not used.
struct LinkContext {
  CPCommon::Guid head;
  CPCommon::Guid tail;
  std::int64_t lag = 0;
  std::wstring notes;
  std::int32_t type = 0;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "LinkContext");
    // head and tail go through the Guid serializer, so text that is not a GUID in registry form
    // fails the whole read with std::runtime_error.
    archive& make_nvp("head", head);
    archive& make_nvp("tail", tail);
    archive& make_nvp("lag", lag);
    archive& make_nvp("notes", notes);
    archive& make_nvp("type", type);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
