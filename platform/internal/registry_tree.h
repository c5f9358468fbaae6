#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace CorvantiPellora::Platform::internal {

// A value's data: REG_SZ text or a REG_DWORD number.
using RegistryValueData = std::variant<std::wstring, std::uint32_t>;

struct RegistryValue {
  std::wstring name;
  RegistryValueData data;
};

// The keys of one registry root in memory, as read from and written to its INI text.
// Names are matched by their upper-case form. A key is an index that never changes;
// a removed key's index is not used again. changed() tells whether anything was made,
// set or removed since the tree was read.
//
// A file may hold millions of keys (a section's path implies every key on the way),
// so a key costs 16 bytes: a one-character name is kept in place, longer ones in a
// shared pool, the values (rare) in a map of their own. Subkeys are looked up along
// their parent's list while it is short, through one shared hash table otherwise;
// values through an index of their own, which the reader builds and every change keeps.
// Removing a subkey from far down a long list makes the tree record every key's newer
// sibling (4 bytes a key) for the rest of its life, so that removals cost the same in
// any order.
class RegistryTree {
 public:
  static constexpr std::size_t kRoot = 0;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  RegistryTree();
  RegistryTree(RegistryTree&&) noexcept;
  RegistryTree& operator=(RegistryTree&&) noexcept;
  ~RegistryTree();

  // The text as a tree, or nothing when it is damaged: bad syntax, a bad key path, or a
  // value that is neither "sz:" text nor "dword:" with one to eight hexadecimal digits.
  static std::optional<RegistryTree> Parse(std::string_view text);

  // The text of the tree, or nothing when it would pass limit bytes; the work stops
  // there. A section is written for every key that holds values or has no subkeys
  // (parents before their children, in the order the keys were made); the keys on the
  // way are implied by its path, so the text grows with what the keys hold, not with
  // the square of their depth. The root has a section only when it holds values.
  std::optional<std::string> Format(std::size_t limit) const;

  std::wstring Name(std::size_t index) const;
  // The direct subkeys, in the order they were made.
  std::vector<std::size_t> Children(std::size_t index) const;
  bool HasChildren(std::size_t index) const;

  // Each of the calls below on one value costs the same however many values the key
  // holds.

  // The names of the key's values, in the order they were made.
  std::vector<std::wstring> ValueNames(std::size_t index) const;
  // The data of the key's value of that name (matched as names are), or null. The
  // pointer holds until the tree's values change.
  const RegistryValueData* FindValue(std::size_t index, std::wstring_view name) const;
  // Gives the value that data, making it last with the spelling given when the key has
  // none of that name, keeping its spelling and place otherwise. False when it held
  // that data already (nothing changed).
  bool SetValue(std::size_t index, std::wstring name, RegistryValueData data);
  // False when the key has no value of that name.
  bool RemoveValue(std::size_t index, std::wstring_view name);

  std::size_t Find(const std::vector<std::wstring_view>& names) const;
  // Missing keys on the way are made with the spelling given; existing ones keep theirs.
  std::size_t Ensure(const std::vector<std::wstring_view>& names, bool& created);
  // Removes the key with everything below it; not the root.
  void Remove(std::size_t index);

  bool changed() const noexcept { return changed_; }

 private:
  struct Node {
    std::uint32_t parent;
    // The newest subkey; each points to the one made before it.
    std::uint32_t lastChild;
    std::uint32_t previousSibling;
    // A one-character name with kInlineName set, else its place in names_.
    std::uint32_t name;
  };

  // One key's values in the order they were made. A removed value leaves an empty
  // slot until more than half are empty, then the rest move up: removing values from
  // the front costs no more than from the back.
  struct ValueList {
    std::vector<std::optional<RegistryValue>> slots;
    std::size_t removed = 0;
  };
  // Where a value is; the index holds one for every value, under the hash of its key
  // and folded name. A hash says only where to look: two names are the same value when
  // their key and their folded names are, whatever their hashes share.
  struct ValuePlace {
    std::uint32_t key;
    std::uint32_t slot;
  };
  using ValueIndex = std::unordered_multimap<std::size_t, ValuePlace>;

  ValueIndex::const_iterator FindValuePlace(std::uint32_t key, std::wstring_view name, std::size_t hash) const;
  ValueIndex::iterator PlaceOfSlot(std::uint32_t key, const RegistryValue& value, std::uint32_t slot);
  void CompactValues(std::uint32_t key, ValueList& list);
  void UnindexValues(std::uint32_t key);

  Node& At(std::uint32_t index) { return chunks_[index >> kChunkBits][index & kChunkMask]; }
  const Node& At(std::uint32_t index) const { return chunks_[index >> kChunkBits][index & kChunkMask]; }
  std::wstring_view NameOf(const Node& node, wchar_t& inlined) const;
  bool NameMatches(const Node& node, std::wstring_view folded) const;
  std::uint32_t FindChild(std::uint32_t parent, std::wstring_view folded) const;
  std::uint32_t AddChild(std::uint32_t parent, std::wstring_view name);
  std::size_t HashOf(std::uint32_t parent, std::wstring_view folded) const;
  std::size_t HashOfNode(std::uint32_t index) const;
  void IndexNode(std::uint32_t index);
  void UnindexNode(std::uint32_t index);
  void GrowIndex();
  std::uint32_t& NewerOf(std::uint32_t index) { return newer_[index >> kChunkBits][index & kChunkMask]; }
  void RecordNewerSiblings();
  void GrowNodes();
  std::size_t ChunkSize(std::size_t chunk) const;

  static constexpr unsigned kChunkBits = 16;
  static constexpr std::uint32_t kChunkMask = (1u << kChunkBits) - 1;
  static constexpr std::size_t kChunkNodes = std::size_t{1} << kChunkBits;
  // What the first chunk holds at first: a tree of a few keys costs a few hundred bytes.
  static constexpr std::size_t kFirstNodes = 16;
  static constexpr std::uint32_t kInlineName = 0x80000000u;
  static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
  // A parent with more subkeys than this has all of them in index_.
  static constexpr std::size_t kListedChildren = 8;

  // Fixed-size chunks, so growing copies none of the keys made so far once they fill
  // one chunk; before that, the first chunk grows.
  std::vector<std::unique_ptr<Node[]>> chunks_;
  // The keys the chunks have room for.
  std::size_t capacity_ = 0;
  // Each key's newer sibling (kNoNode for the newest), in chunks beside chunks_; empty
  // until a removal needs it, so that a tree only read costs no more than its keys.
  std::vector<std::unique_ptr<std::uint32_t[]>> newer_;
  std::uint32_t count_ = 0;
  // Names of two or more characters: their length, then their characters.
  std::wstring names_;
  // Only keys that hold values have a list.
  std::unordered_map<std::uint32_t, ValueList> values_;
  ValueIndex valueIndex_;
  // Open addressing with linear probing: 0 is free (the root is never a subkey),
  // kNoNode a removed entry.
  std::vector<std::uint32_t> index_;
  std::size_t indexUsed_ = 0;
  bool changed_ = false;
};

// The registry's name comparison form: upper case by the Unicode mapping, whatever
// the process's locale.
std::wstring FoldRegistryName(std::wstring_view name);

// Whether text given by a caller (a key or value name, REG_SZ data) is written and
// read back as itself: not text with a surrogate outside U+DC80 to U+DCFF (which stand
// for the file's foreign bytes, and only where those bytes do not read as a character
// together), nor a value past U+10FFFF. Other text would be stored as text that is not
// its own: a name under another name, data as other data.
bool IsStorableRegistryText(std::wstring_view text);

// Splits a key path at "\"; kBadPathname (161) for an empty name, kInvalidParameter
// (87) for a name past 255 characters or more than 512 names; 0 otherwise.
std::int32_t SplitRegistryPath(std::wstring_view path, std::vector<std::wstring_view>& names);

}  // namespace CorvantiPellora::Platform::internal
