/*
 * Defines the exception's constructor, which stores code, message and lasting as given, and its
 * defaulted copy and destructor.
 */
#include "postvane/settings/email_man_exception.h"

namespace CorvantiPellora::Postvane {

EmailManException::EmailManException(const std::int32_t& code, const std::wstring& message, bool lasting)
    : code(code), message(message), lasting(lasting) {}

EmailManException::EmailManException(const EmailManException& other) = default;

EmailManException::~EmailManException() = default;

}  // namespace CorvantiPellora::Postvane
