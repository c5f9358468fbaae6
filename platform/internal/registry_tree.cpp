/*
 * Holds one registry root's keys and values in memory and turns them to and from INI text. Parse
 * hands each INI section to SplitRegistryPath and Ensure, which walks down with FindChild and
 * makes missing keys with AddChild, then stores each entry with SetValue. Format walks the tree
 * depth first and writes the sections back. Keys live in chunked Node arrays, linked from parent
 * to newest child and from each child to its older sibling. index_ hashes the subkeys of long
 * lists, valueIndex_ the values, and newer_ holds reverse sibling links once Remove first needs
 * them. Lookups compare folded names, so a stored name is folded when hashed and a looked-up name
 * is hashed already folded.
 */
#include "platform/internal/registry_tree.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>

#include "platform/internal/ini_file.h"

namespace CorvantiPellora::Platform::internal {
namespace {

// Result codes returned by SplitRegistryPath.
constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kInvalidParameter = 87;
constexpr std::int32_t kBadPathname = 161;
// The registry's own limits; they also bound the work a damaged file can cause.
constexpr std::size_t kMaximumKeyNameLength = 255;
constexpr std::size_t kMaximumDepth = 512;

constexpr std::wstring_view kTextPrefix = L"sz:";
constexpr std::wstring_view kNumberPrefix = L"dword:";

// C.UTF-8 gives the Unicode mapping without depending on the process's locale.
locale_t UnicodeCtype() {
  // Made once and shared. When the locale cannot be made it is null, and FoldCharacter then folds
  // only ASCII.
  static const locale_t ctype = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return ctype;
}

void AppendData(std::string& out, std::wstring_view name, const RegistryValueData& data) {
  if (const auto* text = std::get_if<std::wstring>(&data)) {
    std::wstring value(kTextPrefix);
    value += *text;
    AppendEntryLine(out, name, value);
    return;
  }
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring value(kNumberPrefix);
  const std::uint32_t number = std::get<std::uint32_t>(data);
  // Always eight upper-case hex digits, most significant first: 255 is written as
  // "dword:000000FF".
  for (int shift = 28; shift >= 0; shift -= 4) value += kDigits[(number >> shift) & 0xF];
  AppendEntryLine(out, name, value);
}

std::optional<RegistryValueData> ParseData(std::wstring_view text) {
  // Text data is everything after "sz:", and may be empty.
  if (text.starts_with(kTextPrefix)) return RegistryValueData(std::wstring(text.substr(kTextPrefix.size())));
  if (!text.starts_with(kNumberPrefix)) return std::nullopt;
  text.remove_prefix(kNumberPrefix.size());
  // At most eight digits keeps the shifted number within 32 bits, so no overflow check is needed.
  // "dword:" alone and "dword:100000000" are refused.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t number = 0;
  for (const wchar_t c : text) {
    std::uint32_t digit = 0;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<std::uint32_t>(c - L'0');
    } else if (c >= L'A' && c <= L'F') {
      digit = static_cast<std::uint32_t>(c - L'A' + 10);
    } else if (c >= L'a' && c <= L'f') {
      digit = static_cast<std::uint32_t>(c - L'a' + 10);
    } else {
      return std::nullopt;
    }
    // Each digit shifts in from the right: "1f" gives 0x1, then 0x1F, which is 31.
    number = number << 4 | digit;
  }
  return RegistryValueData(number);
}

wchar_t FoldCharacter(wchar_t c) {
  // ASCII folds directly, without the locale call.
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - L'a' + L'A');
  if (c >= 0x80 && UnicodeCtype() != nullptr) {
    return static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(c), UnicodeCtype()));
  }
  return c;
}

}  // namespace

std::wstring FoldRegistryName(std::wstring_view name) {
  std::wstring folded(name);
  for (wchar_t& c : folded) c = FoldCharacter(c);
  return folded;
}

// Text passes only when its file bytes read back as the same characters.
bool IsStorableRegistryText(std::wstring_view text) { return FromFileBytes(ToFileBytes(text)) == text; }

std::int32_t SplitRegistryPath(std::wstring_view path, std::vector<std::wstring_view>& names) {
  names.clear();
  // An empty path names the root: no names, and success.
  if (path.empty()) return kSuccess;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(L'\\', start);
    const std::wstring_view name = path.substr(start, end == std::wstring_view::npos ? end : end - start);
    // An empty name comes from a path that starts or ends with a backslash or holds two in a row.
    if (name.empty()) return kBadPathname;
    // Depth is checked before the push, so 512 names pass and the 513th is refused.
    if (name.size() > kMaximumKeyNameLength || names.size() == kMaximumDepth) return kInvalidParameter;
    names.push_back(name);
    if (end == std::wstring_view::npos) return kSuccess;
    start = end + 1;
  }
}

namespace {

// FNV-1a over the parent and the folded name, then mixed so that the low bits that
// pick a slot depend on all of it.
std::size_t HashKey(std::uint32_t parent, std::wstring_view name, bool fold) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto add = [&](std::uint32_t word) {
    // Each 32-bit word is fed as four bytes, low byte first.
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (word >> shift) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  add(parent);
  // fold lets a stored name and an already folded name hash alike, so HashOf and HashOfNode agree
  // for the same key.
  for (const wchar_t c : name) add(static_cast<std::uint32_t>(fold ? FoldCharacter(c) : c));
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  hash ^= hash >> 32;
  return static_cast<std::size_t>(hash);
}

// Whether two names are the same by the registry's comparison; folding keeps a
// name's length.
bool SameRegistryName(std::wstring_view first, std::wstring_view second) {
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (FoldCharacter(first[i]) != FoldCharacter(second[i])) return false;
  }
  return true;
}

}  // namespace

RegistryTree::RegistryTree() {
  // Nodes are left uninitialized; only the first count_ are read.
  chunks_.push_back(std::make_unique_for_overwrite<Node[]>(kFirstNodes));
  capacity_ = kFirstNodes;
  // The root's name, empty, is the pool's first entry.
  names_.assign(1, L'\0');
  // The root's name field 0 points at that pool entry, whose length is 0. Its parent is kNoNode.
  At(kRoot) = Node{kNoNode, kNoNode, kNoNode, 0};
  count_ = 1;
}

RegistryTree::RegistryTree(RegistryTree&&) noexcept = default;
RegistryTree& RegistryTree::operator=(RegistryTree&&) noexcept = default;
RegistryTree::~RegistryTree() = default;

std::wstring_view RegistryTree::NameOf(const Node& node, wchar_t& inlined) const {
  if ((node.name & kInlineName) != 0) {
    // With kInlineName set, the low 31 bits are the character. inlined gives the returned view
    // storage in the caller's frame.
    inlined = static_cast<wchar_t>(node.name & ~kInlineName);
    return {&inlined, 1};
  }
  // A pool name is its length, kept as one character at node.name, followed by that many
  // characters.
  return std::wstring_view(names_).substr(node.name + 1, static_cast<std::size_t>(names_[node.name]));
}

bool RegistryTree::NameMatches(const Node& node, std::wstring_view folded) const {
  wchar_t inlined = 0;
  const std::wstring_view name = NameOf(node, inlined);
  // folded is already folded; only the stored name is folded here.
  if (name.size() != folded.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (FoldCharacter(name[i]) != folded[i]) return false;
  }
  return true;
}

std::size_t RegistryTree::HashOf(std::uint32_t parent, std::wstring_view folded) const {
  return HashKey(parent, folded, false);
}

std::size_t RegistryTree::HashOfNode(std::uint32_t index) const {
  const Node& node = At(index);
  wchar_t inlined = 0;
  return HashKey(node.parent, NameOf(node, inlined), true);
}

std::uint32_t RegistryTree::FindChild(std::uint32_t parent, std::wstring_view folded) const {
  std::uint32_t child = At(parent).lastChild;
  for (std::size_t seen = 0; child != kNoNode && seen < kListedChildren; ++seen) {
    if (NameMatches(At(child), folded)) return child;
    child = At(child).previousSibling;
  }
  // If the list ended within that walk, the parent has at most kListedChildren subkeys and none
  // matched. Otherwise it has more, so all of them are in index_.
  if (child == kNoNode || index_.empty()) return kNoNode;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = HashOf(parent, folded) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = index_[slot];
    // A free slot ends the probe. Removed entries are passed over, since entries placed after them
    // may follow. The parent check is needed because one table serves every parent.
    if (entry == 0) return kNoNode;
    if (entry != kNoNode && At(entry).parent == parent && NameMatches(At(entry), folded)) return entry;
  }
}

void RegistryTree::GrowIndex() {
  std::size_t live = 0;
  // Only live entries are carried over. Removed markers are dropped, which is why indexUsed_ is
  // reset and counted again.
  for (const std::uint32_t entry : index_) live += entry != 0 && entry != kNoNode;
  std::size_t capacity = 64;
  while (capacity < 2 * (live + 1)) capacity *= 2;
  std::vector<std::uint32_t> old(capacity, 0);
  old.swap(index_);
  indexUsed_ = 0;
  const std::size_t mask = index_.size() - 1;
  for (const std::uint32_t entry : old) {
    if (entry == 0 || entry == kNoNode) continue;
    std::size_t slot = HashOfNode(entry) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = entry;
    ++indexUsed_;
  }
}

void RegistryTree::IndexNode(std::uint32_t index) {
  // indexUsed_ also counts removed markers, so the table regrows once more than three quarters of
  // it is taken by either. An empty table grows to 64 on the first insert.
  if ((indexUsed_ + 1) * 4 > index_.size() * 3) GrowIndex();
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = HashOfNode(index) & mask;
  // Removals can bring a list back to kListedChildren subkeys, and the next child then indexes the
  // older ones again; this check keeps each entry once.
  for (; index_[slot] != 0; slot = (slot + 1) & mask) {
    if (index_[slot] == index) return;
  }
  index_[slot] = index;
  ++indexUsed_;
}

void RegistryTree::UnindexNode(std::uint32_t index) {
  if (index_.empty()) return;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = HashOfNode(index) & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
    if (index_[slot] == index) {
      // Marked rather than freed, so probes for entries placed after it keep going.
      index_[slot] = kNoNode;
      return;
    }
  }
}

std::uint32_t RegistryTree::AddChild(std::uint32_t parent, std::wstring_view name) {
  // kNoNode means "no key", so it can never be given out as an index.
  if (count_ == kNoNode) throw std::bad_alloc();
  std::uint32_t stored = 0;
  // A one-character name is kept in the node itself, costing no pool space.
  if (name.size() == 1 && static_cast<std::uint32_t>(name[0]) < kInlineName) {
    stored = kInlineName | static_cast<std::uint32_t>(name[0]);
  } else {
    // A pool position must stay below kInlineName, or it would read as an inline character.
    if (names_.size() + name.size() + 1 >= kInlineName) throw std::bad_alloc();
    stored = static_cast<std::uint32_t>(names_.size());
    names_ += static_cast<wchar_t>(name.size());
    names_ += name;
  }
  if (count_ == capacity_) GrowNodes();
  const std::uint32_t index = count_++;
  const std::uint32_t older = At(parent).lastChild;
  // The new key becomes its parent's lastChild and points to the former newest, so lists run from
  // newest to oldest.
  At(index) = Node{parent, kNoNode, older, stored};
  At(parent).lastChild = index;
  // Once newer_ exists, it is kept current: the new key has no newer sibling and becomes the
  // former newest one's.
  if (!newer_.empty()) {
    NewerOf(index) = kNoNode;
    if (older != kNoNode) NewerOf(older) = index;
  }
  // Past kListedChildren subkeys, a parent's list is too long to walk.
  // Counted only as far as telling "just past" from "already past".
  std::size_t siblings = 0;
  for (std::uint32_t child = index; child != kNoNode && siblings <= kListedChildren + 1;
       child = At(child).previousSibling) {
    ++siblings;
  }
  // The count stops at 10. The ninth subkey counts 9, so all nine are indexed at once. The tenth
  // counts 10, so only it is added. Lists of eight or fewer stay out of index_.
  if (siblings == kListedChildren + 1) {
    for (std::uint32_t child = index; child != kNoNode; child = At(child).previousSibling) IndexNode(child);
  } else if (siblings > kListedChildren + 1) {
    IndexNode(index);
  }
  return index;
}

std::wstring RegistryTree::Name(std::size_t index) const {
  wchar_t inlined = 0;
  return std::wstring(NameOf(At(static_cast<std::uint32_t>(index)), inlined));
}

std::vector<std::size_t> RegistryTree::Children(std::size_t index) const {
  std::vector<std::size_t> children;
  for (std::uint32_t child = At(static_cast<std::uint32_t>(index)).lastChild; child != kNoNode;
       child = At(child).previousSibling) {
    children.push_back(child);
  }
  // The list runs newest first, so it is reversed to give the oldest first.
  std::reverse(children.begin(), children.end());
  return children;
}

bool RegistryTree::HasChildren(std::size_t index) const {
  return At(static_cast<std::uint32_t>(index)).lastChild != kNoNode;
}

RegistryTree::ValueIndex::const_iterator RegistryTree::FindValuePlace(std::uint32_t key, std::wstring_view name,
                                                                     std::size_t hash) const {
  const auto list = values_.find(key);
  // A key with no values has no list, so the index is not searched.
  if (list == values_.end()) return valueIndex_.end();
  // Equal hashes prove nothing: each candidate is checked for its key and its folded name.
  for (auto [found, end] = valueIndex_.equal_range(hash); found != end; ++found) {
    if (found->second.key != key) continue;
    const std::optional<RegistryValue>& slot = list->second.slots[found->second.slot];
    if (SameRegistryName(slot->name, name)) return found;
  }
  return valueIndex_.end();
}

RegistryTree::ValueIndex::iterator RegistryTree::PlaceOfSlot(std::uint32_t key, const RegistryValue& value,
                                                             std::uint32_t slot) {
  // Looked up under the hash of the stored name, which is the hash SetValue filed it under.
  for (auto [found, end] = valueIndex_.equal_range(HashKey(key, value.name, true)); found != end; ++found) {
    if (found->second.key == key && found->second.slot == slot) return found;
  }
  // Every value is indexed.
  return valueIndex_.end();
}

std::vector<std::wstring> RegistryTree::ValueNames(std::size_t index) const {
  std::vector<std::wstring> names;
  const auto list = values_.find(static_cast<std::uint32_t>(index));
  if (list == values_.end()) return names;
  // The live count is the slots minus the removed ones.
  names.reserve(list->second.slots.size() - list->second.removed);
  for (const std::optional<RegistryValue>& slot : list->second.slots) {
    if (slot) names.push_back(slot->name);
  }
  return names;
}

const RegistryValueData* RegistryTree::FindValue(std::size_t index, std::wstring_view name) const {
  const auto key = static_cast<std::uint32_t>(index);
  const auto place = FindValuePlace(key, name, HashKey(key, name, true));
  if (place == valueIndex_.end()) return nullptr;
  return &values_.at(key).slots[place->second.slot]->data;
}

bool RegistryTree::SetValue(std::size_t index, std::wstring name, RegistryValueData data) {
  const auto key = static_cast<std::uint32_t>(index);
  const std::size_t hash = HashKey(key, name, true);
  if (const auto place = FindValuePlace(key, name, hash); place != valueIndex_.end()) {
    RegistryValueData& held = values_.at(key).slots[place->second.slot]->data;
    if (held == data) return false;
    held = std::move(data);
    changed_ = true;
    return true;
  }
  ValueList& list = values_[key];
  // A slot number has to fit in ValuePlace's 32 bits.
  if (list.slots.size() >= kNoNode) throw std::bad_alloc();
  // The index gets the slot the value is about to take, the end of the list.
  valueIndex_.emplace(hash, ValuePlace{key, static_cast<std::uint32_t>(list.slots.size())});
  list.slots.emplace_back(RegistryValue{std::move(name), std::move(data)});
  changed_ = true;
  return true;
}

bool RegistryTree::RemoveValue(std::size_t index, std::wstring_view name) {
  const auto key = static_cast<std::uint32_t>(index);
  const auto place = FindValuePlace(key, name, HashKey(key, name, true));
  if (place == valueIndex_.end()) return false;
  const auto list = values_.find(key);
  list->second.slots[place->second.slot].reset();
  ++list->second.removed;
  valueIndex_.erase(place);
  changed_ = true;
  // An all-empty list is dropped, so only keys with values have one. A list more than half empty
  // is compacted: 4 slots with 3 removed qualify, since 6 > 4.
  if (list->second.removed == list->second.slots.size()) {
    values_.erase(list);
  } else if (2 * list->second.removed > list->second.slots.size()) {
    CompactValues(key, list->second);
  }
  return true;
}

void RegistryTree::CompactValues(std::uint32_t key, ValueList& list) {
  std::uint32_t kept = 0;
  for (std::uint32_t slot = 0; slot < list.slots.size(); ++slot) {
    if (!list.slots[slot]) continue;
    if (slot != kept) {
      // The index entry is updated before the value moves. PlaceOfSlot finds it by the value's
      // name at the old slot, and that name cannot be relied on once moved.
      PlaceOfSlot(key, *list.slots[slot], slot)->second.slot = kept;
      list.slots[kept] = std::move(list.slots[slot]);
    }
    ++kept;
  }
  list.slots.resize(kept);
  list.slots.shrink_to_fit();
  list.removed = 0;
}

void RegistryTree::UnindexValues(std::uint32_t key) {
  const auto list = values_.find(key);
  if (list == values_.end()) return;
  for (std::uint32_t slot = 0; slot < list->second.slots.size(); ++slot) {
    // Each live value's index entry goes before the list, so no ValuePlace refers to a dropped
    // list.
    if (list->second.slots[slot]) valueIndex_.erase(PlaceOfSlot(key, *list->second.slots[slot], slot));
  }
  values_.erase(list);
}

std::size_t RegistryTree::Find(const std::vector<std::wstring_view>& names) const {
  std::uint32_t current = kRoot;
  for (const std::wstring_view name : names) {
    // Names are folded here, as FindChild expects.
    current = FindChild(current, FoldRegistryName(name));
    if (current == kNoNode) return kNone;
  }
  // An empty list of names gives kRoot.
  return current;
}

std::size_t RegistryTree::Ensure(const std::vector<std::wstring_view>& names, bool& created) {
  created = false;
  std::uint32_t current = kRoot;
  for (const std::wstring_view name : names) {
    const std::wstring folded = FoldRegistryName(name);
    std::uint32_t child = FindChild(current, folded);
    if (child == kNoNode) {
      child = AddChild(current, name);
      // created tells whether any key on the path was new, not only the last one.
      created = true;
      changed_ = true;
    }
    current = child;
  }
  return current;
}

std::size_t RegistryTree::ChunkSize(std::size_t chunk) const {
  // Only the first chunk can be smaller than kChunkNodes, while it is still growing.
  return chunk == 0 ? std::min(capacity_, kChunkNodes) : kChunkNodes;
}

void RegistryTree::GrowNodes() {
  if (capacity_ < kChunkNodes) {
    // The first chunk doubles up to a whole one, so a small tree costs little and
    // the copies add up to less than one chunk.
    const std::size_t grown = std::min(2 * capacity_, kChunkNodes);
    auto nodes = std::make_unique_for_overwrite<Node[]>(grown);
    // Only the count_ keys made so far are copied; the rest of the new array stays uninitialized.
    std::copy_n(chunks_[0].get(), count_, nodes.get());
    chunks_[0] = std::move(nodes);
    // newer_'s first chunk grows alongside, since NewerOf splits the index as At does.
    if (!newer_.empty()) {
      auto newer = std::make_unique_for_overwrite<std::uint32_t[]>(grown);
      std::copy_n(newer_[0].get(), count_, newer.get());
      newer_[0] = std::move(newer);
    }
    capacity_ = grown;
    return;
  }
  chunks_.push_back(std::make_unique_for_overwrite<Node[]>(kChunkNodes));
  if (!newer_.empty()) newer_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kChunkNodes));
  capacity_ += kChunkNodes;
}

void RegistryTree::RecordNewerSiblings() {
  newer_.clear();
  for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk) {
    newer_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(ChunkSize(chunk)));
  }
  // Cleared first, so each parent's newest subkey, which no key names as its previous sibling,
  // keeps kNoNode.
  for (std::uint32_t index = 0; index < count_; ++index) NewerOf(index) = kNoNode;
  for (std::uint32_t index = 0; index < count_; ++index) {
    // A removed key's links are all kNoNode.
    if (const std::uint32_t older = At(index).previousSibling; older != kNoNode) NewerOf(older) = index;
  }
}

void RegistryTree::Remove(std::size_t index) {
  const auto removed = static_cast<std::uint32_t>(index);
  Node& parent = At(At(removed).parent);
  const std::uint32_t older = At(removed).previousSibling;
  std::uint32_t newer = kNoNode;
  // Removing the newest subkey needs no newer sibling: the parent's lastChild moves to the older
  // one.
  if (parent.lastChild != removed) {
    if (newer_.empty()) {
      // A short walk finds most; a long one, repeated for each of many removals,
      // would cost the square of the list, so past it every key's newer sibling is
      // recorded once and kept from then on.
      newer = parent.lastChild;
      // Stops at the key whose previous sibling is the removed one. After kListedChildren steps
      // without finding it, newer becomes kNoNode and the full record is built.
      for (std::size_t seen = 0; newer != kNoNode && At(newer).previousSibling != removed; ++seen) {
        newer = seen < kListedChildren ? At(newer).previousSibling : kNoNode;
      }
      if (newer == kNoNode) RecordNewerSiblings();
    }
    if (!newer_.empty()) newer = NewerOf(removed);
  }
  if (newer == kNoNode) {
    parent.lastChild = older;
  } else {
    At(newer).previousSibling = older;
  }
  // The older sibling's newer link skips the removed key, keeping newer_ the inverse of
  // previousSibling.
  if (!newer_.empty() && older != kNoNode) NewerOf(older) = newer;
  // An explicit stack walks the subtree, so a deep tree from a file does not deepen the call
  // stack.
  std::vector<std::uint32_t> pending{removed};
  while (!pending.empty()) {
    const std::uint32_t current = pending.back();
    pending.pop_back();
    for (std::uint32_t child = At(current).lastChild; child != kNoNode; child = At(child).previousSibling) {
      pending.push_back(child);
    }
    // Unindexing must come before the links are cleared, because HashOfNode needs the node's
    // parent and name.
    UnindexNode(current);
    UnindexValues(current);
    // The index is not given out again, and count_ is unchanged. Links of kNoNode keep
    // RecordNewerSiblings from linking to the removed key.
    At(current) = Node{kNoNode, kNoNode, kNoNode, 0};
  }
  changed_ = true;
}

std::optional<RegistryTree> RegistryTree::Parse(std::string_view text) {
  RegistryTree tree;
  std::vector<std::wstring_view> names;
  const bool read = ParseIni(text, [&](IniSection& section) {
    // A bad path or value makes the callback answer false.
    if (SplitRegistryPath(section.name, names) != kSuccess) return false;
    bool created = false;
    const std::size_t key = tree.Ensure(names, created);
    for (IniEntry& entry : section.entries) {
      std::optional<RegistryValueData> data = ParseData(entry.value);
      if (!data) return false;
      // A name written twice keeps its first spelling and its last data.
      tree.SetValue(key, std::move(entry.name), std::move(*data));
    }
    return true;
  });
  if (!read) return std::nullopt;
  // Ensure and SetValue set changed_ while reading, but a tree just read counts as unchanged.
  tree.changed_ = false;
  return tree;
}

std::optional<std::string> RegistryTree::Format(std::size_t limit) const {
  std::string out;
  // The escaped path of the key being visited, grown and cut back as the walk goes
  // down and up: its cost is that of the names, once each.
  std::string path;
  struct Step {
    std::uint32_t node;
    std::size_t pathLength;  // of the parent's path, to cut back to
  };
  std::vector<Step> pending{{kRoot, 0}};
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    const Node& current = At(step.node);
    // Cutting back to the parent's length drops whatever the previously visited key appended.
    path.resize(step.pathLength);
    if (step.node != kRoot) {
      if (!path.empty()) path += '\\';
      wchar_t inlined = 0;
      AppendSectionNameText(path, NameOf(current, inlined));
    }
    const auto values = values_.find(step.node);
    // Keys with subkeys and no values are skipped; their names appear in their descendants' paths.
    // The root is written only with values, as the section "[]".
    const bool written = values != values_.end() || (step.node != kRoot && current.lastChild == kNoNode);
    if (written) {
      out += '[';
      out += path;
      out += "]\n";
      if (values != values_.end()) {
        for (const std::optional<RegistryValue>& value : values->second.slots) {
          if (!value) continue;
          AppendData(out, value->name, value->data);
          // Checked after each value line, so one large key stops the work early.
          if (out.size() > limit) return std::nullopt;
        }
      }
      // A section without values is checked here.
      if (out.size() > limit) return std::nullopt;
    }
    // The newest first, so the oldest is visited first.
    for (std::uint32_t child = current.lastChild; child != kNoNode; child = At(child).previousSibling) {
      // Each child records the length of this key's path, to cut back to.
      pending.push_back(Step{child, path.size()});
    }
  }
  // A tree with no values and no subkeys formats as empty text.
  return out;
}

}  // namespace CorvantiPellora::Platform::internal
