#pragma once

#include <cstdint>
#include <string>

#include "common/base_exception.h"

namespace CorvantiPellora::Postvane {

// The e-mail library's failure: a code and a wide text. what() is the base's
// default text; the text travels in `message`. Thrown by value across the library
// boundary and caught by reference.
class CP_EXPORT EmailManException : public CPCommon::BaseException {
 public:
  // Codes 2 to 6: a settings record failed validation before a save.
  static constexpr std::int32_t kEmailNotValid = 2;
  static constexpr std::int32_t kPortNotValid = 3;
  static constexpr std::int32_t kServerNotValid = 4;
  static constexpr std::int32_t kUserNameNotValid = 5;
  static constexpr std::int32_t kPasswordNotValid = 6;
  // A valid record could not be written; the file on disk is as it was.
  static constexpr std::int32_t kSaveFailed = 7;
  // A message was not sent.
  static constexpr std::int32_t kSendFailed = 8;

  EmailManException(const std::int32_t& code, const std::wstring& message);
  EmailManException(const EmailManException& other);
  ~EmailManException() override;

  std::int32_t code;
  std::wstring message;
};

}  // namespace CorvantiPellora::Postvane
