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
  // An enumeration rather than constants: constants bound to the constructor's
  // reference would become unique symbols, which keep the library from unloading.
  enum Code : std::int32_t {
    // 2 to 6: a settings record failed validation before a save.
    kEmailNotValid = 2,
    kPortNotValid = 3,
    kServerNotValid = 4,
    kUserNameNotValid = 5,
    kPasswordNotValid = 6,
    // A valid record could not be written; the file on disk is as it was.
    kSaveFailed = 7,
    // A message was not sent.
    kSendFailed = 8,
  };

  EmailManException(const std::int32_t& code, const std::wstring& message, bool lasting = false);
  EmailManException(const EmailManException& other);
  ~EmailManException() override;

  std::int32_t code;
  std::wstring message;
  // For kSendFailed: true when a try again cannot mend it (every recipient refused
  // with 5xx, the login refused, settings or addresses that are not valid); false
  // when it may pass (no connection, a time-out, a 4xx reply, a connection cut).
  bool lasting = false;
};

}  // namespace CorvantiPellora::Postvane
