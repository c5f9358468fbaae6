#pragma once

#include <boost/archive/archive_exception.hpp>

namespace CorvantiPellora::CPCommon {

// Boost 1.74 hands a record whatever class version the archive stored, without
// comparing it with the record's own. Every record's serialize calls this first, so
// an archive written by a newer program fails with "class version" instead of being
// misread.
inline void CheckStoredVersion(unsigned int stored, unsigned int current, const char* record) {
  if (stored > current) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version,
                                            record);
  }
}

}  // namespace CorvantiPellora::CPCommon
