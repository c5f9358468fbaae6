#include "common/win32_exception.h"

#include <cstring>
#include <sstream>

namespace CorvantiPellora::CPCommon {
namespace {

// glibc answers every code, inventing "Unknown error N" for those it does not
// know; such a text counts as no text.
std::string SystemTextFor(std::uint32_t code) {
  char buffer[256];
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) {
    return {};
  }
  return text;
}

}  // namespace

Win32Exception::Win32Exception(std::uint32_t code)
    : std::runtime_error(FormatText(code, SystemTextFor(code))), code_(code) {}

Win32Exception::Win32Exception(std::uint32_t code, const std::string& systemText)
    : std::runtime_error(FormatText(code, systemText)), code_(code) {}

Win32Exception::~Win32Exception() = default;

std::string Win32Exception::FormatText(std::uint32_t code, const std::string& systemText) {
  std::ostringstream text;
  text << "Error code - " << code << ',';
  text << (systemText.empty() ? "Unknown system error" : systemText);
  return text.str();
}

}  // namespace CorvantiPellora::CPCommon
