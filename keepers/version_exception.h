#pragma once

#include <cstdint>

#include "common/base_exception.h"

namespace CorvantiPellora::KeepersLib {

// A document newer than this reader. Carries no text; the code is always 0.
class CP_EXPORT VersionException : public CPCommon::BaseException {
 public:
  explicit VersionException(std::int32_t code = 0);
  ~VersionException() override;

  std::int32_t code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

}  // namespace CorvantiPellora::KeepersLib
