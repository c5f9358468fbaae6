#include "platform/registry_store.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/internal/ini_file.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/known_folders.h"

namespace CorvantiPellora::Platform {
namespace {

using internal::IniEntry;
using internal::IniSection;
using internal::OwnedDescriptor;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The registry's own limits; they also bound the work a damaged file can cause.
constexpr std::size_t kMaximumKeyNameLength = 255;
constexpr std::size_t kMaximumDepth = 512;

constexpr std::wstring_view kTextPrefix = L"sz:";
constexpr std::wstring_view kNumberPrefix = L"dword:";

// The registry compares names by their upper-case form, whatever the user's locale;
// C.UTF-8 gives the Unicode mapping without depending on the process's locale.
locale_t UnicodeCtype() {
  static const locale_t ctype = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return ctype;
}

std::wstring Fold(std::wstring_view name) {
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

std::int32_t SplitPath(std::wstring_view path, std::vector<std::wstring_view>& names) {
  names.clear();
  if (path.empty()) return RegistryStore::kSuccess;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(L'\\', start);
    const std::wstring_view name = path.substr(start, end == std::wstring_view::npos ? end : end - start);
    if (name.empty()) return RegistryStore::kBadPathname;
    if (name.size() > kMaximumKeyNameLength || names.size() == kMaximumDepth) {
      return RegistryStore::kInvalidParameter;
    }
    names.push_back(name);
    if (end == std::wstring_view::npos) return RegistryStore::kSuccess;
    start = end + 1;
  }
}

struct Value {
  std::wstring name;
  RegistryData data;
};

struct Node {
  std::wstring name;
  std::size_t parent = kNone;
  std::vector<std::size_t> children;
  std::vector<Value> values;
};

// The keys of one root. Nodes are never moved; a removed node stays as a tombstone
// unreachable from the root.
class Tree {
 public:
  static constexpr std::size_t kRoot = 0;

  Tree() : nodes_(1) {}

  Node& node(std::size_t index) { return nodes_[index]; }
  const Node& node(std::size_t index) const { return nodes_[index]; }

  std::size_t Find(const std::vector<std::wstring_view>& names) const {
    std::size_t current = kRoot;
    for (const std::wstring_view name : names) {
      const auto found = index_.find({current, Fold(name)});
      if (found == index_.end()) return kNone;
      current = found->second;
    }
    return current;
  }

  // Missing keys on the way are made with the spelling given; existing ones keep theirs.
  std::size_t Ensure(const std::vector<std::wstring_view>& names, bool& created) {
    created = false;
    std::size_t current = kRoot;
    for (const std::wstring_view name : names) {
      auto [position, inserted] = index_.try_emplace({current, Fold(name)}, nodes_.size());
      if (inserted) {
        nodes_.push_back(Node{std::wstring(name), current, {}, {}});
        nodes_[current].children.push_back(position->second);
        created = true;
      }
      current = position->second;
    }
    return current;
  }

  void Remove(std::size_t index) {
    std::vector<std::size_t>& siblings = nodes_[nodes_[index].parent].children;
    std::erase(siblings, index);
    std::vector<std::size_t> pending{index};
    while (!pending.empty()) {
      Node& node = nodes_[pending.back()];
      pending.pop_back();
      index_.erase({node.parent, Fold(node.name)});
      pending.insert(pending.end(), node.children.begin(), node.children.end());
      node = Node{};
    }
  }

  // Every key as a section, parents before their children; the root only when it
  // holds values, since it exists anyway.
  std::vector<IniSection> ToSections() const;

 private:
  std::vector<Node> nodes_;
  std::map<std::pair<std::size_t, std::wstring>, std::size_t> index_;
};

std::wstring FormatData(const RegistryData& data) {
  if (const auto* text = std::get_if<std::wstring>(&data)) return std::wstring(kTextPrefix) + *text;
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring out(kNumberPrefix);
  const std::uint32_t number = std::get<std::uint32_t>(data);
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(number >> shift) & 0xF];
  return out;
}

std::optional<RegistryData> ParseData(std::wstring_view text) {
  if (text.starts_with(kTextPrefix)) return RegistryData(std::wstring(text.substr(kTextPrefix.size())));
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
  return RegistryData(number);
}

std::vector<IniSection> Tree::ToSections() const {
  std::vector<IniSection> sections;
  // Depth first with an explicit stack of (node, its path), children in their order.
  std::vector<std::pair<std::size_t, std::wstring>> pending{{kRoot, L""}};
  while (!pending.empty()) {
    auto [index, path] = std::move(pending.back());
    pending.pop_back();
    const Node& current = nodes_[index];
    if (index != kRoot || !current.values.empty()) {
      IniSection& section = sections.emplace_back(IniSection{path, {}});
      for (const Value& value : current.values) section.entries.push_back(IniEntry{value.name, FormatData(value.data)});
    }
    for (auto child = current.children.rbegin(); child != current.children.rend(); ++child) {
      pending.emplace_back(*child, path.empty() ? nodes_[*child].name : path + L"\\" + nodes_[*child].name);
    }
  }
  return sections;
}

std::optional<Tree> ParseTree(std::string_view text) {
  std::optional<std::vector<IniSection>> sections = internal::ParseIni(text);
  if (!sections) return std::nullopt;
  Tree tree;
  // Value positions by folded name, per key, so that a damaged file with many values
  // costs no more than a sound one; a name written twice keeps its last data.
  std::unordered_map<std::size_t, std::unordered_map<std::wstring, std::size_t>> positions;
  std::vector<std::wstring_view> names;
  for (const IniSection& section : *sections) {
    if (SplitPath(section.name, names) != RegistryStore::kSuccess) return std::nullopt;
    bool created = false;
    const std::size_t index = tree.Ensure(names, created);
    auto& known = positions[index];
    std::vector<Value>& values = tree.node(index).values;
    for (const IniEntry& entry : section.entries) {
      std::optional<RegistryData> data = ParseData(entry.value);
      if (!data) return std::nullopt;
      const auto [position, inserted] = known.try_emplace(Fold(entry.name), values.size());
      if (inserted) {
        values.push_back(Value{entry.name, std::move(*data)});
      } else {
        values[position->second].data = std::move(*data);
      }
    }
  }
  return tree;
}

std::vector<Value>::iterator FindValue(std::vector<Value>& values, std::wstring_view name) {
  const std::wstring folded = Fold(name);
  auto found = values.begin();
  while (found != values.end() && Fold(found->name) != folded) ++found;
  return found;
}

bool IsDenied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The file's bytes, or `damaged` when it is not a regular file or passes the limit;
// a missing file reads as empty.
std::int32_t ReadWhole(const std::filesystem::path& file, std::string& text, bool& damaged) {
  text.clear();
  damaged = false;
  const OwnedDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (descriptor.get() < 0) {
    if (errno == ENOENT) return RegistryStore::kSuccess;
    return IsDenied(errno) ? RegistryStore::kAccessDenied : RegistryStore::kCantRead;
  }
  struct stat state {};
  if (::fstat(descriptor.get(), &state) != 0) return RegistryStore::kCantRead;
  if (!S_ISREG(state.st_mode) || static_cast<std::uintmax_t>(state.st_size) > RegistryStore::kMaximumFileSize) {
    damaged = true;
    return RegistryStore::kSuccess;
  }
  // The size may change until the read, so the limit is checked on what is read.
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(descriptor.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return RegistryStore::kCantRead;
    if (count == 0) break;
    if (text.size() + static_cast<std::size_t>(count) > RegistryStore::kMaximumFileSize) {
      damaged = true;
      text.clear();
      break;
    }
    text.append(chunk, static_cast<std::size_t>(count));
  }
  return RegistryStore::kSuccess;
}

std::int32_t WriteError(int error) { return IsDenied(error) ? RegistryStore::kAccessDenied : RegistryStore::kCantWrite; }

std::int32_t ReplaceFile(const std::filesystem::path& file, const std::string& text, mode_t mode) {
  std::string temporary = file.string() + ".tmp-XXXXXX";
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) return WriteError(errno);
  int error = 0;
  if (::fchmod(descriptor, mode) != 0) error = errno;
  for (std::size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t count = ::write(descriptor, text.data() + done, text.size() - done);
    if (count < 0 && errno != EINTR) error = errno;
    if (count > 0) done += static_cast<std::size_t>(count);
  }
  if (error == 0 && ::fsync(descriptor) != 0) error = errno;
  if (::close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return WriteError(error);
  }
  return RegistryStore::kSuccess;
}

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

// Reads the root for a query; a damaged file answers kRegistryCorrupt.
std::int32_t Load(const std::filesystem::path& file, Tree& tree) {
  std::string text;
  bool damaged = false;
  if (const std::int32_t status = ReadWhole(file, text, damaged); status != RegistryStore::kSuccess) return status;
  std::optional<Tree> parsed;
  if (!damaged) parsed = ParseTree(text);
  if (!parsed) return RegistryStore::kRegistryCorrupt;
  tree = std::move(*parsed);
  return RegistryStore::kSuccess;
}

// One read-modify-write of the root under its lock file. change answers a status and
// sets `changed` when there is something to write.
std::int32_t Modify(const std::filesystem::path& file, mode_t mode,
                    const std::function<std::int32_t(Tree&, bool&)>& change) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return WriteError(error.value());
  const std::filesystem::path lockFile = file.string() + ".lock";
  const OwnedDescriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
  if (lock.get() < 0) return WriteError(errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return RegistryStore::kCantWrite;
  }
  // The lock goes with the descriptor, after the rename below.
  std::string text;
  bool damaged = false;
  if (const std::int32_t status = ReadWhole(file, text, damaged); status != RegistryStore::kSuccess) return status;
  Tree tree;
  if (!damaged) {
    std::optional<Tree> parsed = ParseTree(text);
    if (parsed) {
      tree = std::move(*parsed);
    } else {
      damaged = true;
    }
  }
  text.clear();
  bool changed = false;
  if (const std::int32_t status = change(tree, changed); status != RegistryStore::kSuccess || !changed) {
    return status;
  }
  text = internal::FormatIni(tree.ToSections());
  if (text.size() > RegistryStore::kMaximumFileSize) return RegistryStore::kFileTooLarge;
  if (damaged) {
    const std::filesystem::path kept = file.string() + ".bad";
    if (::rename(file.c_str(), kept.c_str()) != 0 && errno != ENOENT) return WriteError(errno);
  }
  return ReplaceFile(file, text, mode);
}

// Runs look on the key at keyPath as the file holds it; kFileNotFound when there is
// no such key.
std::int32_t LookAtKey(const std::filesystem::path& file, std::wstring_view keyPath,
                       const std::function<std::int32_t(Tree&, std::size_t)>& look) {
  std::vector<std::wstring_view> names;
  if (const std::int32_t status = SplitPath(keyPath, names); status != RegistryStore::kSuccess) return status;
  Tree tree;
  if (const std::int32_t status = Load(file, tree); status != RegistryStore::kSuccess) return status;
  const std::size_t index = tree.Find(names);
  return index == kNone ? RegistryStore::kFileNotFound : look(tree, index);
}

enum class Root { kAllowed, kRefused };

// One Modify that changes the existing key at keyPath; kFileNotFound when there is no
// such key. A refused root answers kInvalidParameter before the file is touched.
std::int32_t ModifyKey(const std::filesystem::path& file, mode_t mode, std::wstring_view keyPath, Root root,
                       const std::function<std::int32_t(Tree&, std::size_t, bool&)>& change) {
  std::vector<std::wstring_view> names;
  if (const std::int32_t status = SplitPath(keyPath, names); status != RegistryStore::kSuccess) return status;
  if (root == Root::kRefused && names.empty()) return RegistryStore::kInvalidParameter;
  return Modify(file, mode, [&](Tree& tree, bool& changed) {
    const std::size_t index = tree.Find(names);
    return index == kNone ? RegistryStore::kFileNotFound : change(tree, index, changed);
  });
}

}  // namespace

std::uint32_t RegistryType(const RegistryData& data) noexcept {
  return std::holds_alternative<std::wstring>(data) ? RegistryStore::kRegSz : RegistryStore::kRegDword;
}

std::filesystem::path RegistryStore::FileOf(RegistryRoot root) {
  static const std::filesystem::path kMachineFolder = "/etc/xdg/Corvanti/registry";
  std::filesystem::path folder;
  switch (root) {
    case RegistryRoot::kCurrentUser:
      folder = FromEnvironment("CORVANTI_REGISTRY_HKCU");
      if (folder.empty()) folder = ApplicationDataFolder() / "Corvanti" / "registry";
      return folder / "HKEY_CURRENT_USER.ini";
    case RegistryRoot::kLocalMachine:
      folder = FromEnvironment("CORVANTI_REGISTRY_HKLM");
      return (folder.empty() ? kMachineFolder : folder) / "HKEY_LOCAL_MACHINE.ini";
    case RegistryRoot::kClassesRoot:
      folder = FromEnvironment("CORVANTI_REGISTRY_HKCR");
      return (folder.empty() ? kMachineFolder : folder) / "HKEY_CLASSES_ROOT.ini";
  }
  return {};
}

RegistryStore::RegistryStore(RegistryRoot root)
    : file_(FileOf(root)), private_(root == RegistryRoot::kCurrentUser) {}

std::int32_t RegistryStore::OpenKey(std::wstring_view keyPath) const {
  return LookAtKey(file_, keyPath, [](Tree&, std::size_t) { return kSuccess; });
}

std::int32_t RegistryStore::CreateKey(std::wstring_view keyPath, bool* created) {
  if (created != nullptr) *created = false;
  std::vector<std::wstring_view> names;
  if (const std::int32_t status = SplitPath(keyPath, names); status != kSuccess) return status;
  return Modify(file_, private_ ? 0600 : 0644, [&](Tree& tree, bool& changed) {
    tree.Ensure(names, changed);
    if (created != nullptr) *created = changed;
    return kSuccess;
  });
}

std::int32_t RegistryStore::QueryValue(std::wstring_view keyPath, std::wstring_view valueName,
                                       RegistryData& data) const {
  return LookAtKey(file_, keyPath, [&](Tree& tree, std::size_t index) {
    std::vector<Value>& values = tree.node(index).values;
    const auto found = FindValue(values, valueName);
    if (found == values.end()) return kFileNotFound;
    data = std::move(found->data);
    return kSuccess;
  });
}

std::int32_t RegistryStore::SetValue(std::wstring_view keyPath, std::wstring_view valueName,
                                     const RegistryData& data) {
  return ModifyKey(file_, private_ ? 0600 : 0644, keyPath, Root::kAllowed,
                   [&](Tree& tree, std::size_t index, bool& changed) {
                     std::vector<Value>& values = tree.node(index).values;
                     const auto found = FindValue(values, valueName);
                     if (found == values.end()) {
                       values.push_back(Value{std::wstring(valueName), data});
                       changed = true;
                     } else if (found->data != data) {
                       found->data = data;
                       changed = true;
                     }
                     return kSuccess;
                   });
}

std::int32_t RegistryStore::DeleteValue(std::wstring_view keyPath, std::wstring_view valueName) {
  return ModifyKey(file_, private_ ? 0600 : 0644, keyPath, Root::kAllowed,
                   [&](Tree& tree, std::size_t index, bool& changed) {
                     std::vector<Value>& values = tree.node(index).values;
                     const auto found = FindValue(values, valueName);
                     if (found == values.end()) return kFileNotFound;
                     values.erase(found);
                     changed = true;
                     return kSuccess;
                   });
}

std::int32_t RegistryStore::DeleteKey(std::wstring_view keyPath) {
  return ModifyKey(file_, private_ ? 0600 : 0644, keyPath, Root::kRefused,
                   [](Tree& tree, std::size_t index, bool& changed) {
                     if (!tree.node(index).children.empty()) return kAccessDenied;
                     tree.Remove(index);
                     changed = true;
                     return kSuccess;
                   });
}

std::int32_t RegistryStore::DeleteTree(std::wstring_view keyPath) {
  return ModifyKey(file_, private_ ? 0600 : 0644, keyPath, Root::kRefused,
                   [](Tree& tree, std::size_t index, bool& changed) {
                     tree.Remove(index);
                     changed = true;
                     return kSuccess;
                   });
}

std::int32_t RegistryStore::EnumerateSubkeys(std::wstring_view keyPath, std::vector<std::wstring>& result) const {
  result.clear();
  return LookAtKey(file_, keyPath, [&](Tree& tree, std::size_t index) {
    for (const std::size_t child : tree.node(index).children) result.push_back(tree.node(child).name);
    return kSuccess;
  });
}

std::int32_t RegistryStore::EnumerateValues(std::wstring_view keyPath, std::vector<std::wstring>& result) const {
  result.clear();
  return LookAtKey(file_, keyPath, [&](Tree& tree, std::size_t index) {
    for (const Value& value : tree.node(index).values) result.push_back(value.name);
    return kSuccess;
  });
}

}  // namespace CorvantiPellora::Platform
