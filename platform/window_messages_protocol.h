#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CorvantiPellora::Platform {

// The window-message exchange between the alarm program and the host add-in, kept
// here so that both build it from one place.

// The alarm program's hidden window, which the add-in and a second start look for.
inline constexpr wchar_t kHidenWindowClass[] = L"{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}";
inline constexpr wchar_t kHidenWindowTitle[] = L"Alarms hiden window";
// The add-in's hidden windows, which the alarm program asks to open a document.
inline constexpr wchar_t kAddinWindowClass[] = L"{D70A2AE2-3646-45b7-BE94-2B620107BCD1}";

// Names of the registered messages (see RegisterWindowMessage).
inline constexpr wchar_t kMsgOpenDocumentName[] = L"{25CF4C12-9420-4a28-A22B-CDE3A3245458}";
inline constexpr wchar_t kMsgQuitName[] = L"{988E5DB2-6FDE-478e-9590-03714F01AB40}";
inline constexpr wchar_t kMsgProxySettingsChangedName[] = L"{3890C5D8-D554-42e5-BA14-74C4DDE06196}";

// The WM_COPYDATA payload of a document event (dwData 0): exactly kSize bytes, a signed
// 32-bit event number, then the path as kPathUnits UTF-16 code units, zero-terminated
// and zero-filled; little-endian throughout, whatever the size of wchar_t.
struct DocumentEventData {
  static constexpr std::size_t kSize = 524;
  static constexpr std::size_t kPathUnits = 260;

  std::int32_t event = 0;
  std::array<char16_t, kPathUnits> path{};

  // Nothing when path leaves no room for its terminating zero (kPathUnits code units
  // or more) or holds a zero of its own.
  static std::optional<DocumentEventData> Make(std::int32_t event, std::u16string_view path);
  // Reads kSize bytes at bytes.
  static DocumentEventData FromBytes(const void* bytes);

  std::vector<std::uint8_t> ToBytes() const;
  // The code units before the first zero; all of them when there is none.
  std::u16string PathText() const;
};

}  // namespace CorvantiPellora::Platform
