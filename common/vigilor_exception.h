#pragma once

#include <cstdint>

#include "common/base_exception.h"

namespace CorvantiPellora::Tocsinet {

// The alarm program's exception: no text, a signed code. The engine throws code 0
// when a document cannot be read.
class CP_EXPORT VigilorException : public CPCommon::BaseException {
 public:
  explicit VigilorException(std::int32_t code);
  ~VigilorException() override;

  std::int32_t code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

}  // namespace CorvantiPellora::Tocsinet
