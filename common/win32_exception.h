#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/export.h"

namespace CorvantiPellora::CPCommon {

// A system error code with the text "Error code - <code>,<system's text>", or
// "Unknown system error" in place of the system's text when it has none. Not a
// BaseException: catching BaseException lets it pass, std::exception takes it.
//
// Codes are errno values; failures of the dynamic loader use the codes below, with
// the loader's own message as the system's text.
class CP_EXPORT Win32Exception : public std::runtime_error {
 public:
  static constexpr std::uint32_t kModuleNotFound = 126;
  static constexpr std::uint32_t kProcedureNotFound = 127;

  // The system's text for an errno value.
  explicit Win32Exception(std::uint32_t code);
  // A code whose text comes from elsewhere (the dynamic loader); an empty text
  // counts as none.
  Win32Exception(std::uint32_t code, const std::string& systemText);
  Win32Exception(const Win32Exception&) = default;
  Win32Exception& operator=(const Win32Exception&) = default;
  ~Win32Exception() override;

  std::uint32_t code() const noexcept { return code_; }

  // The text Win32Exception(code) carries; exposed for callers that log it.
  static std::string FormatText(std::uint32_t code, const std::string& systemText);

 private:
  std::uint32_t code_;
};

}  // namespace CorvantiPellora::CPCommon
