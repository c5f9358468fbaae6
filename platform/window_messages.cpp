/*
 * A process-wide registry gives message names numbers from kFirstRegisteredMessage upward under
 * one mutex. RegisterWindowMessage looks a name up by its ASCII-folded form and appends it when
 * new. RegisteredMessageName maps a number back by its offset into the list of first spellings.
 */
#include "platform/window_messages.h"

#include <map>
#include <mutex>

#include "common/text_conversion.h"

namespace CorvantiPellora::Platform {
namespace {

struct MessageNames {
  std::mutex lock;
  std::map<std::wstring, std::uint32_t> numbers;  // by folded name
  // Grows in step with numbers under the lock, so index i always holds the name of
  // kFirstRegisteredMessage + i.
  std::vector<std::wstring> names;                 // by number - kFirstRegisteredMessage
};

// Built on first use, so that registrations made by other files' static
// initialisers find it ready.
MessageNames& Names() {
  static MessageNames names;
  return names;
}

std::wstring FoldAscii(std::wstring_view name) {
  std::wstring folded(name);
  for (wchar_t& character : folded) {
    if (character >= L'A' && character <= L'Z') character = character - L'A' + L'a';
  }
  return folded;
}

}  // namespace

CopyDataRecord CopyDataOf(const WindowMessage& message) {
  CopyDataRecord record;
  record.dwData = message.dwData;
  record.cbData = static_cast<std::uint32_t>(message.data.size());
  record.lpData = message.data.empty() ? nullptr : message.data.data();
  return record;
}

std::uint32_t RegisterWindowMessage(std::wstring_view name) {
  // The limit is on UTF-8 bytes before folding: 129 'é' are 258 bytes, over 256, so 0.
  if (name.empty() || CPCommon::WideToUtf8(name).size() > kMaxNameBytes) return 0;
  std::wstring folded = FoldAscii(name);
  MessageNames& registry = Names();
  std::lock_guard guard(registry.lock);
  if (const auto known = registry.numbers.find(folded); known != registry.numbers.end()) {
    return known->second;
  }
  const std::size_t count = registry.names.size();
  // The range holds 0x3FFF + 1 = 16384 numbers; count 16383 still gets 0xFFFF, count 16384 gets 0.
  if (count > kLastRegisteredMessage - kFirstRegisteredMessage) return 0;
  const auto number = static_cast<std::uint32_t>(kFirstRegisteredMessage + count);
  // The unfolded spelling is kept, so lookups return the first spelling while later case variants
  // reuse its number.
  registry.names.emplace_back(name);
  registry.numbers.emplace(std::move(folded), number);
  return number;
}

std::optional<std::wstring> RegisteredMessageName(std::uint32_t message) {
  if (message < kFirstRegisteredMessage || message > kLastRegisteredMessage) return std::nullopt;
  MessageNames& registry = Names();
  std::lock_guard guard(registry.lock);
  const std::size_t index = message - kFirstRegisteredMessage;
  // Numbers inside the range but not yet handed out have no name.
  if (index >= registry.names.size()) return std::nullopt;
  return registry.names[index];
}

}  // namespace CorvantiPellora::Platform
