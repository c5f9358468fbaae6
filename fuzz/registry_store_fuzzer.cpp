// The registry store's reader and writer: a file that reads is written and read again,
// and nothing that was read may be lost or changed on the way (keys, their spelling and
// order, values and their data, bytes that are not UTF-8); the second writing gives the
// same text as the first. A damaged file must only be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/internal/registry_tree.h"

using CorvantiPellora::Platform::internal::RegistryTree;

namespace {

// Both trees hold the same keys in the same order with the same values.
bool SameKeys(const RegistryTree& first, const RegistryTree& second) {
  std::vector<std::pair<std::size_t, std::size_t>> pending{{RegistryTree::kRoot, RegistryTree::kRoot}};
  while (!pending.empty()) {
    const auto [left, right] = pending.back();
    pending.pop_back();
    const std::vector<std::size_t> a = first.Children(left);
    const std::vector<std::size_t> b = second.Children(right);
    const auto& aValues = first.Values(left);
    const auto& bValues = second.Values(right);
    if (first.Name(left) != second.Name(right) || a.size() != b.size() || aValues.size() != bValues.size()) {
      return false;
    }
    for (std::size_t i = 0; i < aValues.size(); ++i) {
      if (aValues[i].name != bValues[i].name || aValues[i].data != bValues[i].data) return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) pending.emplace_back(a[i], b[i]);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<RegistryTree> read = RegistryTree::Parse(text);
  if (!read) return 0;
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  const std::optional<std::string> written = read->Format(kNoLimit);
  if (!written) std::abort();
  const std::optional<RegistryTree> again = RegistryTree::Parse(*written);
  if (!again || !SameKeys(*read, *again)) std::abort();
  const std::optional<std::string> rewritten = again->Format(kNoLimit);
  if (!rewritten || *rewritten != *written) std::abort();
  // A limit below the text's size refuses it, and one at its size takes it.
  if (!written->empty() && read->Format(written->size() - 1)) std::abort();
  if (!read->Format(written->size())) std::abort();
  return 0;
}
