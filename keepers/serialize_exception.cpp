/*
 * Builds the exception with its fixed text; the destructor adds nothing.
 */
#include "keepers/serialize_exception.h"

namespace CorvantiPellora::KeepersLib {

SerializeException::SerializeException() : BaseException("Can't serialize") {}

SerializeException::~SerializeException() = default;

}  // namespace CorvantiPellora::KeepersLib
