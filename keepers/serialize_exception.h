#pragma once

#include "common/base_exception.h"

namespace CorvantiPellora::KeepersLib {

// A document archive that cannot be read; its text is "Can't serialize".
class CP_EXPORT SerializeException : public CPCommon::BaseException {
 public:
  SerializeException();
  ~SerializeException() override;
};

}  // namespace CorvantiPellora::KeepersLib
