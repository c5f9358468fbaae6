// The registry store's reader and writer: a file that reads is written and read again,
// and nothing that was read may be lost or changed on the way (keys, their spelling and
// order, values and their data, bytes that are not UTF-8); the second writing gives the
// same text as the first. A damaged file must only be refused. Removals of subkeys and
// of values in either order keep what they do not remove.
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
    const std::vector<std::wstring> values = first.ValueNames(left);
    if (first.Name(left) != second.Name(right) || a.size() != b.size() || values != second.ValueNames(right)) {
      return false;
    }
    for (const std::wstring& name : values) {
      const auto* aData = first.FindValue(left, name);
      const auto* bData = second.FindValue(right, name);
      if (aData == nullptr || bData == nullptr || *aData != *bData) return false;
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
  std::optional<RegistryTree> again = RegistryTree::Parse(*written);
  if (!again || !SameKeys(*read, *again)) std::abort();
  const std::optional<std::string> rewritten = again->Format(kNoLimit);
  if (!rewritten || *rewritten != *written) std::abort();
  // A limit below the text's size refuses it, and one at its size takes it.
  if (!written->empty() && read->Format(written->size() - 1)) std::abort();
  if (!read->Format(written->size())) std::abort();

  // Every second subkey of every key removed, oldest or newest first by the input's
  // size, leaves the others in their order; a key made afterwards comes last, and the
  // tree still reads back as it is. The second reading, checked above, is the one
  // edited.
  std::optional<RegistryTree>& edited = again;
  const bool oldestFirst = size % 2 == 0;
  std::vector<std::size_t> pending{RegistryTree::kRoot};
  while (!pending.empty()) {
    const std::size_t key = pending.back();
    pending.pop_back();
    std::vector<std::size_t> children = edited->Children(key);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i % 2 == 0) kept.push_back(children[i]);
    }
    for (std::size_t step = 0; step < children.size(); ++step) {
      const std::size_t i = oldestFirst ? step : children.size() - 1 - step;
      if (i % 2 == 1) edited->Remove(children[i]);
    }
    if (edited->Children(key) != kept) std::abort();
    pending.insert(pending.end(), kept.begin(), kept.end());
    // Likewise every second value, found again under its name in upper case.
    const std::vector<std::wstring> values = edited->ValueNames(key);
    std::vector<std::wstring> keptValues;
    for (std::size_t step = 0; step < values.size(); ++step) {
      const std::size_t i = oldestFirst ? step : values.size() - 1 - step;
      if (i % 2 == 0) continue;
      std::wstring upper = values[i];
      for (wchar_t& c : upper) c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
      if (!edited->RemoveValue(key, upper) || edited->FindValue(key, values[i]) != nullptr) std::abort();
    }
    for (std::size_t i = 0; i < values.size(); i += 2) keptValues.push_back(values[i]);
    if (edited->ValueNames(key) != keptValues) std::abort();
    for (const std::wstring& name : keptValues) {
      if (edited->FindValue(key, name) == nullptr) std::abort();
    }
  }
  const std::vector<std::wstring_view> added{L"\u00e9dit\u00e9 later"};
  bool created = false;
  const std::size_t made = edited->Ensure(added, created);
  const std::vector<std::size_t> top = edited->Children(RegistryTree::kRoot);
  if (created && (top.empty() || top.back() != made)) std::abort();
  const std::optional<std::string> editedText = edited->Format(kNoLimit);
  if (!editedText) std::abort();
  const std::optional<RegistryTree> editedAgain = RegistryTree::Parse(*editedText);
  if (!editedAgain || !SameKeys(*edited, *editedAgain)) std::abort();
  return 0;
}
