/*
 * Stores the code; the destructor is defined out of line.
 */
#include "keepers/version_exception.h"

namespace CorvantiPellora::KeepersLib {

VersionException::VersionException(std::int32_t code) : code_(code) {}

VersionException::~VersionException() = default;

}  // namespace CorvantiPellora::KeepersLib
