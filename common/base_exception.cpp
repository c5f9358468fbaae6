/*
 * Implements BaseException; only the text constructor sets hasText_, which what() checks.
 */
#include "common/base_exception.h"

namespace CorvantiPellora::CPCommon {

BaseException::BaseException() = default;

BaseException::BaseException(const std::string& text) : text_(text), hasText_(true) {}

BaseException::~BaseException() = default;

const char* BaseException::what() const noexcept {
  // An explicitly given empty text is returned as is, not the default.
  return hasText_ ? text_.c_str() : std::exception::what();
}

}  // namespace CorvantiPellora::CPCommon
