#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace CorvantiPellora::Platform::internal {

// A value's data: REG_SZ text or a REG_DWORD number.
using RegistryValueData = std::variant<std::wstring, std::uint32_t>;

struct RegistryValue {
  std::wstring name;
  RegistryValueData data;
};

struct RegistryNode {
  std::wstring name;
  std::size_t parent = static_cast<std::size_t>(-1);
  std::vector<std::size_t> children;
  std::vector<RegistryValue> values;
};

// The keys of one registry root in memory, as read from and written to its INI text.
// Names are matched by their upper-case form. Nodes are never moved; a removed node
// stays as a tombstone unreachable from the root. changed() tells whether anything
// was made, set or removed since the tree was read.
class RegistryTree {
 public:
  static constexpr std::size_t kRoot = 0;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  RegistryTree() : nodes_(1) {}

  // The text as a tree, or nothing when it is damaged: bad syntax, a bad key path, or a
  // value that is neither "sz:" text nor "dword:" with one to eight hexadecimal digits.
  static std::optional<RegistryTree> Parse(std::string_view text);

  // The text of the tree, or nothing when it would pass limit bytes; the work stops
  // there. A section is written for every key that holds values or has no subkeys
  // (parents before their children, in the order the keys were made); the keys on the
  // way are implied by its path, so the text grows with what the keys hold, not with
  // the square of their depth. The root has a section only when it holds values.
  std::optional<std::string> Format(std::size_t limit) const;

  RegistryNode& node(std::size_t index) { return nodes_[index]; }
  const RegistryNode& node(std::size_t index) const { return nodes_[index]; }

  std::size_t Find(const std::vector<std::wstring_view>& names) const;
  // Missing keys on the way are made with the spelling given; existing ones keep theirs.
  std::size_t Ensure(const std::vector<std::wstring_view>& names, bool& created);
  // Removes the key with everything below it; not the root.
  void Remove(std::size_t index);

  bool changed() const noexcept { return changed_; }
  void MarkChanged() noexcept { changed_ = true; }

 private:
  std::vector<RegistryNode> nodes_;
  std::map<std::pair<std::size_t, std::wstring>, std::size_t> index_;
  bool changed_ = false;
};

// The registry's name comparison form: upper case by the Unicode mapping, whatever
// the process's locale.
std::wstring FoldRegistryName(std::wstring_view name);

// Splits a key path at "\"; kBadPathname (161) for an empty name, kInvalidParameter
// (87) for a name past 255 characters or more than 512 names; 0 otherwise.
std::int32_t SplitRegistryPath(std::wstring_view path, std::vector<std::wstring_view>& names);

}  // namespace CorvantiPellora::Platform::internal
