/*
 * Holds only the signed code that code() returns.
 */
#include "common/vigilor_exception.h"

namespace CorvantiPellora::Tocsinet {

VigilorException::VigilorException(std::int32_t code) : code_(code) {}

VigilorException::~VigilorException() = default;

}  // namespace CorvantiPellora::Tocsinet
