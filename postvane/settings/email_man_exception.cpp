#include "postvane/settings/email_man_exception.h"

namespace CorvantiPellora::Postvane {

EmailManException::EmailManException(const std::int32_t& code, const std::wstring& message)
    : code(code), message(message) {}

EmailManException::EmailManException(const EmailManException& other) = default;

EmailManException::~EmailManException() = default;

}  // namespace CorvantiPellora::Postvane
