#pragma once

#include <filesystem>
#include <string>

#include "common/text_conversion.h"

namespace CorvantiPellora::StorageLib::internal {

// Wide paths cross into the file system as UTF-8.
inline std::filesystem::path ToDiskPath(const std::wstring& path) {
  return std::filesystem::path(CPCommon::WideToUtf8(path));
}

inline std::wstring FromDiskPath(const std::filesystem::path& path) {
  return CPCommon::Utf8ToWide(path.string());
}

}  // namespace CorvantiPellora::StorageLib::internal
