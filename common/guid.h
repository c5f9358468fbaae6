#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace CorvantiPellora::CPCommon {

// A GUID in the Windows layout. The one GUID type of the whole system: host
// documents write class attributes per C++ type, so every record uses this one.
struct Guid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend auto operator<=>(const Guid&, const Guid&) = default;
  friend bool operator==(const Guid&, const Guid&) = default;
};

// Registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters, upper case.
std::wstring GuidToString(const Guid& guid);

// Writes GuidToString(guid) to stream.
std::wostream& WriteGuid(std::wostream& stream, const Guid& guid);

// Parses the registry form (hexadecimal digits of either case); anything else,
// surrounding blanks included, gives nothing.
std::optional<Guid> GuidFromString(std::wstring_view text);

}  // namespace CorvantiPellora::CPCommon
