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
    const auto& a = first.node(left);
    const auto& b = second.node(right);
    if (a.name != b.name || a.children.size() != b.children.size() || a.values.size() != b.values.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.values.size(); ++i) {
      if (a.values[i].name != b.values[i].name || a.values[i].data != b.values[i].data) return false;
    }
    for (std::size_t i = 0; i < a.children.size(); ++i) pending.emplace_back(a.children[i], b.children[i]);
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
