#include "platform/internal/registry_tree.h"

#include <locale.h>
#include <wctype.h>

#include <unordered_map>

#include "platform/internal/ini_file.h"

namespace CorvantiPellora::Platform::internal {
namespace {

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
  for (int shift = 28; shift >= 0; shift -= 4) value += kDigits[(number >> shift) & 0xF];
  AppendEntryLine(out, name, value);
}

std::optional<RegistryValueData> ParseData(std::wstring_view text) {
  if (text.starts_with(kTextPrefix)) return RegistryValueData(std::wstring(text.substr(kTextPrefix.size())));
  if (!text.starts_with(kNumberPrefix)) return std::nullopt;
  text.remove_prefix(kNumberPrefix.size());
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
    number = number << 4 | digit;
  }
  return RegistryValueData(number);
}

}  // namespace

std::wstring FoldRegistryName(std::wstring_view name) {
  std::wstring folded(name);
  for (wchar_t& c : folded) {
    if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - L'a' + L'A');
    } else if (c >= 0x80 && UnicodeCtype() != nullptr) {
      c = static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(c), UnicodeCtype()));
    }
  }
  return folded;
}

std::int32_t SplitRegistryPath(std::wstring_view path, std::vector<std::wstring_view>& names) {
  names.clear();
  if (path.empty()) return kSuccess;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(L'\\', start);
    const std::wstring_view name = path.substr(start, end == std::wstring_view::npos ? end : end - start);
    if (name.empty()) return kBadPathname;
    if (name.size() > kMaximumKeyNameLength || names.size() == kMaximumDepth) return kInvalidParameter;
    names.push_back(name);
    if (end == std::wstring_view::npos) return kSuccess;
    start = end + 1;
  }
}

std::size_t RegistryTree::Find(const std::vector<std::wstring_view>& names) const {
  std::size_t current = kRoot;
  for (const std::wstring_view name : names) {
    const auto found = index_.find({current, FoldRegistryName(name)});
    if (found == index_.end()) return kNone;
    current = found->second;
  }
  return current;
}

std::size_t RegistryTree::Ensure(const std::vector<std::wstring_view>& names, bool& created) {
  created = false;
  std::size_t current = kRoot;
  for (const std::wstring_view name : names) {
    auto [position, inserted] = index_.try_emplace({current, FoldRegistryName(name)}, nodes_.size());
    if (inserted) {
      nodes_.push_back(RegistryNode{std::wstring(name), current, {}, {}});
      nodes_[current].children.push_back(position->second);
      created = true;
      changed_ = true;
    }
    current = position->second;
  }
  return current;
}

void RegistryTree::Remove(std::size_t index) {
  std::vector<std::size_t>& siblings = nodes_[nodes_[index].parent].children;
  std::erase(siblings, index);
  std::vector<std::size_t> pending{index};
  while (!pending.empty()) {
    RegistryNode& node = nodes_[pending.back()];
    pending.pop_back();
    index_.erase({node.parent, FoldRegistryName(node.name)});
    pending.insert(pending.end(), node.children.begin(), node.children.end());
    node = RegistryNode{};
  }
  changed_ = true;
}

std::optional<RegistryTree> RegistryTree::Parse(std::string_view text) {
  RegistryTree tree;
  // Value positions by folded name, per key, so that a damaged file with many values
  // costs no more than a sound one; a name written twice keeps its last data.
  std::unordered_map<std::size_t, std::unordered_map<std::wstring, std::size_t>> positions;
  std::vector<std::wstring_view> names;
  const bool read = ParseIni(text, [&](IniSection& section) {
    if (SplitRegistryPath(section.name, names) != kSuccess) return false;
    bool created = false;
    const std::size_t index = tree.Ensure(names, created);
    std::vector<RegistryValue>& values = tree.node(index).values;
    if (section.entries.empty()) return true;
    auto& known = positions[index];
    for (IniEntry& entry : section.entries) {
      std::optional<RegistryValueData> data = ParseData(entry.value);
      if (!data) return false;
      const auto [position, inserted] = known.try_emplace(FoldRegistryName(entry.name), values.size());
      if (inserted) {
        values.push_back(RegistryValue{std::move(entry.name), std::move(*data)});
      } else {
        values[position->second].data = std::move(*data);
      }
    }
    return true;
  });
  if (!read) return std::nullopt;
  tree.changed_ = false;
  return tree;
}

std::optional<std::string> RegistryTree::Format(std::size_t limit) const {
  std::string out;
  // The escaped path of the key being visited, grown and cut back as the walk goes
  // down and up: its cost is that of the names, once each.
  std::string path;
  struct Step {
    std::size_t node;
    std::size_t pathLength;  // of the parent's path, to cut back to
  };
  std::vector<Step> pending{{kRoot, 0}};
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    const RegistryNode& current = nodes_[step.node];
    path.resize(step.pathLength);
    if (step.node != kRoot) {
      if (!path.empty()) path += '\\';
      AppendSectionNameText(path, current.name);
    }
    const bool written = step.node == kRoot ? !current.values.empty()
                                            : !current.values.empty() || current.children.empty();
    if (written) {
      out += '[';
      out += path;
      out += "]\n";
      for (const RegistryValue& value : current.values) {
        AppendData(out, value.name, value.data);
        if (out.size() > limit) return std::nullopt;
      }
      if (out.size() > limit) return std::nullopt;
    }
    for (auto child = current.children.rbegin(); child != current.children.rend(); ++child) {
      pending.push_back(Step{*child, path.size()});
    }
  }
  return out;
}

}  // namespace CorvantiPellora::Platform::internal
