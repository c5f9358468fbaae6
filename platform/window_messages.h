#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CorvantiPellora::Platform {

// Message numbers as the windowing system of the original platform numbers them, so
// that both ends of an exchange agree on them.
inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
inline constexpr std::uint32_t WM_USER = 0x0400;
// Numbers from here to kLastRegisteredMessage are handed out by RegisterWindowMessage.
inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

// Bounds that every sent or received message keeps.
inline constexpr std::size_t kMaxCopyDataBytes = 64 * 1024;
// Registered message names, window classes and titles, counted in UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 256;

// One message as a window procedure sees it. Pointers cannot cross processes: wParam
// and lParam travel as plain numbers, and WM_COPYDATA carries its record's dwData and
// bytes (data) instead of the record's address in lParam.
struct WindowMessage {
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  // WM_COPYDATA only.
  std::uint64_t dwData = 0;
  std::vector<std::uint8_t> data;
};

// The copy-data record a WM_COPYDATA handler reads. lpData is null when no bytes came.
struct CopyDataRecord {
  std::uint64_t dwData = 0;
  std::uint32_t cbData = 0;
  const void* lpData = nullptr;
};

// The record over message.data; valid while message lives and its data is unchanged.
CopyDataRecord CopyDataOf(const WindowMessage& message);

// The number of a registered message: the same for the same name during the whole
// process, distinct for distinct names, in kFirstRegisteredMessage..kLastRegisteredMessage.
// Names are compared with ASCII letters folded, as the original's atoms are. 0 when the
// name is empty or longer than kMaxNameBytes in UTF-8, or when the range is used up.
// Processes number their names independently: messages carry the name between them.
// Thread-safe; usable during static initialisation.
std::uint32_t RegisterWindowMessage(std::wstring_view name);

// The name registered for message (in its first spelling), or nothing when the
// number was not handed out by RegisterWindowMessage in this process.
std::optional<std::wstring> RegisteredMessageName(std::uint32_t message);

}  // namespace CorvantiPellora::Platform
