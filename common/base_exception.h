#pragma once

#include <exception>
#include <string>

#include "common/export.h"

namespace CorvantiPellora::CPCommon {

// Base of the system's own exceptions. Holds one narrow message, or none; what()
// of an exception made without a text returns the standard library's default text.
// Thrown by value, caught by reference, also across shared-library boundaries.
class CP_EXPORT BaseException : public std::exception {
 public:
  BaseException();
  explicit BaseException(const std::string& text);
  BaseException(const BaseException&) = default;
  BaseException& operator=(const BaseException&) = default;
  ~BaseException() override;

  const char* what() const noexcept override;

 private:
  std::string text_;
  bool hasText_ = false;
};

}  // namespace CorvantiPellora::CPCommon
