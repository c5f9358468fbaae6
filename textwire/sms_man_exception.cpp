/*
 * Defines the exported exception's constructor, copy constructor and destructor out of line; each
 * member is copied from its argument as given.
 */
#include "textwire/sms_man_exception.h"

namespace CorvantiPellora::Textwire {

SmsManException::SmsManException(const std::int32_t& code, const std::wstring& message,
                                 std::int32_t soapError)
    : code(code), soapError(soapError), message(message) {}

SmsManException::SmsManException(const SmsManException&) = default;

SmsManException::~SmsManException() = default;

}  // namespace CorvantiPellora::Textwire
