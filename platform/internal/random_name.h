#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/win32_exception.h"

namespace CorvantiPellora::Platform::internal {

// The letters of the random part of a name, as mkstemp and mkdtemp take them.
inline constexpr char kRandomNameLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// prefix followed by six unpredictable letters of kRandomNameLetters, as mkstemp makes
// them. Throws Win32Exception when the system gives no random bytes.
inline std::string RandomName(std::string_view prefix) {
  std::uint64_t bits = 0;
  if (::getentropy(&bits, sizeof bits) != 0) throw CPCommon::Win32Exception(static_cast<std::uint32_t>(errno));
  std::string name(prefix);
  for (int i = 0; i < 6; ++i, bits /= 62) name += kRandomNameLetters[bits % 62];
  return name;
}

}  // namespace CorvantiPellora::Platform::internal
