#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "corelib/record_types.h"
#include "storage/file_context.h"

namespace CorvantiPellora::CPCoreLib {

// A saved version of a project; read and kept, not used.
struct ProjectVersionContext {
  std::wstring name;
  std::wstring id;  // plain text, not a GUID element
  Time64 creation_time = 0;
  StorageLib::FileContext file_ctx;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "ProjectVersionContext");
    archive& make_nvp("name", name);
    archive& make_nvp("id", id);
    archive& make_nvp("creation_time", creation_time);
    archive& make_nvp("file_ctx", file_ctx);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
