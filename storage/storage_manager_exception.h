#pragma once

#include <cstdint>

#include "common/base_exception.h"

namespace CorvantiPellora::StorageLib {

// A failure of the attached-file manager; its text is "StorageManager error".
class CP_EXPORT StorageManagerException : public CPCommon::BaseException {
 public:
  enum Code : std::int32_t {
    kOpenFailed = 0,        // the desktop could not be asked to open the opened copy
    kNotFound = 1,          // a file to add cannot be measured; a name is not scheduled
    kCopyFailed = 2,        // the opened copy or its folder could not be made
    kNoWorkingCopy = 3,     // no container, or the file has no entry name
    kNothingToCommit = 4,   // neither a changed opened copy nor a working copy
  };

  explicit StorageManagerException(std::int32_t code);
  ~StorageManagerException() override;

  std::int32_t code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

}  // namespace CorvantiPellora::StorageLib
