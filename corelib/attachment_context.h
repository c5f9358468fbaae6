/*
 * Holds one task attachment as a document stores it: a name, a numeric type, the time it was added
 * and the stored file's context. serialize checks the stored class version against 0, then handles
 * the four fields in the stored order.
 */
#pragma once

#include <cstdint>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "corelib/record_types.h"
#include "storage/file_context.h"

namespace CorvantiPellora::CPCoreLib {

// A file attached to a task; read and kept, not used.
struct AttachmentContext {
  std::int32_t type = 0;
  std::wstring name;
  Time64 dateOfAddition = 0;
  StorageLib::FileContext file_ctx;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "AttachmentContext");
    // The name is stored before type, although type is declared first.
    archive& make_nvp("name", name);
    archive& make_nvp("type", type);
    archive& make_nvp("dateOfAddition", dateOfAddition);
    archive& make_nvp("file_ctx", file_ctx);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
