#pragma once

#include <cstdint>
#include <string>

#include "common/base_exception.h"
#include "common/export.h"

namespace CorvantiPellora::Textwire {

// A failed call of the SMS manager. Thrown by value out of the loaded library and
// caught by reference; what() is the base's default text.
class CP_EXPORT SmsManException : public CPCommon::BaseException {
 public:
  // Which operation failed.
  static constexpr std::int32_t kSendFailed = 3;
  static constexpr std::int32_t kDeleteFailed = 4;
  static constexpr std::int32_t kListFailed = 5;

  SmsManException(const std::int32_t& code, const std::wstring& message, std::int32_t soapError);
  SmsManException(const SmsManException&);
  ~SmsManException() override;

  std::int32_t code;
  // The SOAP runtime's error number of the call; 0 when the call itself succeeded
  // but its answer lacked the expected result.
  std::int32_t soapError;
  std::wstring message;  // always empty
};

}  // namespace CorvantiPellora::Textwire
