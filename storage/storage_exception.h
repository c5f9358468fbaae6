#pragma once

#include <cstdint>

#include "common/base_exception.h"

namespace CorvantiPellora::StorageLib {

// A failure of the ZIP container; its text is "Storage error".
class CP_EXPORT StorageException : public CPCommon::BaseException {
 public:
  enum Code : std::int32_t {
    kEntryNotFound = 1,   // the named entry is not in the container
    kExtractFailed = 2,   // the entry could not be extracted
    kAddRefused = 3,      // the entry could not be added
    kArchiveError = 4,    // opening, reading, writing or closing the archive failed
  };

  explicit StorageException(std::int32_t code);
  ~StorageException() override;

  std::int32_t code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

}  // namespace CorvantiPellora::StorageLib
