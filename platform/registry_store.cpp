#include "platform/registry_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>
#include <utility>

#include "common/file_replacement.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/internal/registry_tree.h"
#include "platform/known_folders.h"

namespace CorvantiPellora::Platform {
namespace {

using internal::OwnedDescriptor;
using internal::RegistryTree;

constexpr std::size_t kNone = RegistryTree::kNone;
// Copies made within one second are told apart by a number; past this many the
// write gives up rather than lose one.
constexpr int kCopiesPerSecond = 1000;

bool IsDenied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::int32_t WriteError(int error) { return IsDenied(error) ? RegistryStore::kAccessDenied : RegistryStore::kCantWrite; }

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

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

// Reads the root for a query; a damaged file answers kRegistryCorrupt.
std::int32_t Load(const std::filesystem::path& file, RegistryTree& tree) {
  std::string text;
  bool damaged = false;
  if (const std::int32_t status = ReadWhole(file, text, damaged); status != RegistryStore::kSuccess) return status;
  std::optional<RegistryTree> parsed;
  if (!damaged) parsed = RegistryTree::Parse(text);
  if (!parsed) return RegistryStore::kRegistryCorrupt;
  tree = std::move(*parsed);
  return RegistryStore::kSuccess;
}

std::string KeptCopyPrefix(const std::filesystem::path& file) { return file.filename().string() + ".bad-"; }

// Names in the form KeptCopyPrefix, "YYYYMMDDTHHMMSSZ-NNN".
bool IsKeptCopyName(const std::string& name, const std::string& prefix) {
  static constexpr std::string_view kForm = "00000000T000000Z-000";
  if (name.size() != prefix.size() + kForm.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const char c = name[prefix.size() + i];
    if (kForm[i] == '0' ? (c < '0' || c > '9') : c != kForm[i]) return false;
  }
  return true;
}

std::vector<std::filesystem::path> ListKeptCopies(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> copies;
  const std::string prefix = KeptCopyPrefix(file);
  std::error_code error;
  std::filesystem::directory_iterator entries(file.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (IsKeptCopyName(entries->path().filename().string(), prefix)) copies.push_back(entries->path());
  }
  // The names sort as the times they carry.
  std::sort(copies.begin(), copies.end());
  return copies;
}

// Gives the damaged file a name of its own beside it, never taking an existing one;
// the file stays in place until the new one replaces it. Then only the newest
// kKeptDamagedCopies are kept.
std::error_code KeepDamaged(const std::filesystem::path& file, std::filesystem::path& kept) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
  // After the newest copy of the same second, so the names keep sorting by age.
  int first = 0;
  const std::string stamped = KeptCopyPrefix(file) + stamp + "-";
  if (const std::vector<std::filesystem::path> copies = ListKeptCopies(file); !copies.empty()) {
    const std::string newest = copies.back().filename().string();
    if (newest.starts_with(stamped)) first = std::atoi(newest.c_str() + stamped.size()) + 1;
  }
  bool made = false;
  for (int number = first; !made && number < kCopiesPerSecond; ++number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%03d", number);
    kept = file.parent_path() / (stamped + suffix);
    if (::link(file.c_str(), kept.c_str()) == 0) {
      made = true;
    } else if (errno == ENOENT) {
      kept.clear();
      return {};
    } else if (errno != EEXIST) {
      // Not a file that can be linked (a folder): move it, still never over another.
      if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        return std::error_code(errno, std::system_category());
      }
    }
  }
  if (!made) return std::make_error_code(std::errc::file_exists);
  // The one just made stays whatever the clock did.
  std::vector<std::filesystem::path> copies = ListKeptCopies(file);
  std::erase(copies, kept);
  for (std::size_t i = 0; i + RegistryStore::kKeptDamagedCopies < copies.size() + 1; ++i) {
    std::error_code ignored;
    std::filesystem::remove_all(copies[i], ignored);
  }
  return {};
}

// Temporaries of the "<file>.tmp-XXXXXX" form that writers before the shared
// replacement left when killed. Every writer of the file holds its lock, so under the
// lock none of them is in use.
void RemoveOlderTemporaries(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + ".tmp-";
  std::error_code error;
  std::filesystem::directory_iterator entries(file.parent_path(), error);
  std::vector<std::filesystem::path> stale;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) stale.push_back(entries->path());
  }
  for (const std::filesystem::path& path : stale) ::unlink(path.c_str());
}

// One read-modify-write of the root under its lock file, then afterWrite (if given)
// under the same lock; when that fails, the file is put back as it was read.
std::int32_t Modify(const std::filesystem::path& file, mode_t mode,
                    const std::function<std::int32_t(RegistryTree&, bool)>& change, std::filesystem::path* keptCopy,
                    const std::function<std::int32_t()>& afterWrite) {
  if (keptCopy != nullptr) keptCopy->clear();
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return WriteError(error.value());
  const std::filesystem::path lockFile = file.string() + ".lock";
  const OwnedDescriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
  if (lock.get() < 0) return WriteError(errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return RegistryStore::kCantWrite;
  }
  // The lock goes with the descriptor, after the replacement below.
  RemoveOlderTemporaries(file);
  std::string text;
  bool damaged = false;
  if (const std::int32_t status = ReadWhole(file, text, damaged); status != RegistryStore::kSuccess) return status;
  RegistryTree tree;
  if (!damaged) {
    std::optional<RegistryTree> parsed = RegistryTree::Parse(text);
    if (parsed) {
      tree = std::move(*parsed);
    } else {
      damaged = true;
    }
  }
  // The text is kept only while it may have to be put back.
  if (!afterWrite) {
    text.clear();
    text.shrink_to_fit();
  }
  if (const std::int32_t status = change(tree, damaged); status != RegistryStore::kSuccess) return status;
  std::filesystem::path kept;
  if (tree.changed()) {
    std::optional<std::string> formatted = tree.Format(RegistryStore::kMaximumFileSize);
    if (!formatted) return RegistryStore::kFileTooLarge;
    error = CPCommon::ReplaceFileContent(
        file, *formatted, [&]() -> std::error_code { return damaged ? KeepDamaged(file, kept) : std::error_code(); },
        mode);
    if (error) return WriteError(error.value());
  }
  if (keptCopy != nullptr) *keptCopy = kept;
  if (!afterWrite) return RegistryStore::kSuccess;
  // A damaged file is whole in its kept copy; a sound one was read whole. Should this
  // fail too, the change stays and the step's failure is still the answer.
  const auto putBack = [&]() noexcept {
    if (!tree.changed()) return;
    if (!kept.empty()) {
      if (::rename(kept.c_str(), file.c_str()) == 0 && keptCopy != nullptr) keptCopy->clear();
      return;
    }
    try {
      CPCommon::ReplaceFileContent(file, text, {}, mode);
    } catch (...) {
      // The step's own exception is the one to pass on.
    }
  };
  std::int32_t status = RegistryStore::kSuccess;
  try {
    status = afterWrite();
  } catch (...) {
    // The step's exception (a nested Edit's std::bad_alloc) is a failure like any.
    putBack();
    throw;
  }
  if (status != RegistryStore::kSuccess) putBack();
  return status;
}

// Splits a path given by a caller; a name that the file would give back as another
// (so that it would be found under one name and stored under another) is refused.
std::int32_t SplitKeyPath(std::wstring_view keyPath, std::vector<std::wstring_view>& names) {
  if (const std::int32_t status = internal::SplitRegistryPath(keyPath, names); status != RegistryStore::kSuccess) {
    return status;
  }
  for (const std::wstring_view name : names) {
    if (!internal::IsStorableRegistryText(name)) return RegistryStore::kInvalidParameter;
  }
  return RegistryStore::kSuccess;
}

// A value's name, and the data to be written (if given), as the file would give them
// back: anything else would answer success and then read as other text.
bool IsStorableValue(std::wstring_view valueName, const RegistryData* data) {
  if (!internal::IsStorableRegistryText(valueName)) return false;
  const auto* text = data != nullptr ? std::get_if<std::wstring>(data) : nullptr;
  return text == nullptr || internal::IsStorableRegistryText(*text);
}

// The key at keyPath in tree, or the status that says why there is none.
std::int32_t FindKey(const RegistryTree& tree, std::wstring_view keyPath, std::size_t& index) {
  std::vector<std::wstring_view> names;
  if (const std::int32_t status = SplitKeyPath(keyPath, names); status != RegistryStore::kSuccess) return status;
  index = tree.Find(names);
  return index == kNone ? RegistryStore::kFileNotFound : RegistryStore::kSuccess;
}

// The key at keyPath in tree that is to hold valueName (with data, when given), or the
// status that says why there is none: the path checked first, then the name and data.
std::int32_t FindValueKey(const RegistryTree& tree, std::wstring_view keyPath, std::wstring_view valueName,
                          std::size_t& index, const RegistryData* data = nullptr) {
  std::vector<std::wstring_view> names;
  if (const std::int32_t status = SplitKeyPath(keyPath, names); status != RegistryStore::kSuccess) return status;
  if (!IsStorableValue(valueName, data)) return RegistryStore::kInvalidParameter;
  index = tree.Find(names);
  return index == kNone ? RegistryStore::kFileNotFound : RegistryStore::kSuccess;
}

enum class Root { kAllowed, kRefused };

// Checks a path before the file is touched.
std::int32_t CheckPath(std::wstring_view keyPath, Root root) {
  std::vector<std::wstring_view> names;
  if (const std::int32_t status = SplitKeyPath(keyPath, names); status != RegistryStore::kSuccess) return status;
  return root == Root::kRefused && names.empty() ? RegistryStore::kInvalidParameter : RegistryStore::kSuccess;
}

// Checks a value's key path, name and data (when given) before the file is touched.
std::int32_t CheckValue(std::wstring_view keyPath, std::wstring_view valueName, const RegistryData* data = nullptr) {
  if (const std::int32_t status = CheckPath(keyPath, Root::kAllowed); status != RegistryStore::kSuccess) return status;
  return IsStorableValue(valueName, data) ? RegistryStore::kSuccess : RegistryStore::kInvalidParameter;
}

}  // namespace

std::uint32_t RegistryType(const RegistryData& data) noexcept {
  return std::holds_alternative<std::wstring>(data) ? RegistryStore::kRegSz : RegistryStore::kRegDword;
}

std::int32_t RegistryKeys::OpenKey(std::wstring_view keyPath) const {
  std::size_t index = kNone;
  return FindKey(tree_, keyPath, index);
}

std::int32_t RegistryKeys::CreateKey(std::wstring_view keyPath, bool* created) {
  if (created != nullptr) *created = false;
  std::vector<std::wstring_view> names;
  if (const std::int32_t status = SplitKeyPath(keyPath, names); status != RegistryStore::kSuccess) return status;
  bool made = false;
  tree_.Ensure(names, made);
  if (created != nullptr) *created = made;
  return RegistryStore::kSuccess;
}

std::int32_t RegistryKeys::QueryValue(std::wstring_view keyPath, std::wstring_view valueName,
                                      RegistryData& data) const {
  std::size_t index = kNone;
  if (const std::int32_t status = FindValueKey(tree_, keyPath, valueName, index); status != RegistryStore::kSuccess) {
    return status;
  }
  const RegistryData* found = tree_.FindValue(index, valueName);
  if (found == nullptr) return RegistryStore::kFileNotFound;
  data = *found;
  return RegistryStore::kSuccess;
}

std::int32_t RegistryKeys::SetValue(std::wstring_view keyPath, std::wstring_view valueName, const RegistryData& data) {
  std::size_t index = kNone;
  if (const std::int32_t status = FindValueKey(tree_, keyPath, valueName, index, &data);
      status != RegistryStore::kSuccess) {
    return status;
  }
  tree_.SetValue(index, std::wstring(valueName), data);
  return RegistryStore::kSuccess;
}

std::int32_t RegistryKeys::DeleteValue(std::wstring_view keyPath, std::wstring_view valueName) {
  std::size_t index = kNone;
  if (const std::int32_t status = FindValueKey(tree_, keyPath, valueName, index); status != RegistryStore::kSuccess) {
    return status;
  }
  return tree_.RemoveValue(index, valueName) ? RegistryStore::kSuccess : RegistryStore::kFileNotFound;
}

std::int32_t RegistryKeys::DeleteKey(std::wstring_view keyPath) {
  if (const std::int32_t status = CheckPath(keyPath, Root::kRefused); status != RegistryStore::kSuccess) return status;
  std::size_t index = kNone;
  if (const std::int32_t status = FindKey(tree_, keyPath, index); status != RegistryStore::kSuccess) return status;
  if (tree_.HasChildren(index)) return RegistryStore::kAccessDenied;
  tree_.Remove(index);
  return RegistryStore::kSuccess;
}

std::int32_t RegistryKeys::DeleteTree(std::wstring_view keyPath) {
  if (const std::int32_t status = CheckPath(keyPath, Root::kRefused); status != RegistryStore::kSuccess) return status;
  std::size_t index = kNone;
  if (const std::int32_t status = FindKey(tree_, keyPath, index); status != RegistryStore::kSuccess) return status;
  tree_.Remove(index);
  return RegistryStore::kSuccess;
}

std::int32_t RegistryKeys::EnumerateSubkeys(std::wstring_view keyPath, std::vector<std::wstring>& result) const {
  result.clear();
  std::size_t index = kNone;
  if (const std::int32_t status = FindKey(tree_, keyPath, index); status != RegistryStore::kSuccess) return status;
  for (const std::size_t child : tree_.Children(index)) result.push_back(tree_.Name(child));
  return RegistryStore::kSuccess;
}

std::int32_t RegistryKeys::EnumerateValues(std::wstring_view keyPath, std::vector<std::wstring>& result) const {
  result.clear();
  std::size_t index = kNone;
  if (const std::int32_t status = FindKey(tree_, keyPath, index); status != RegistryStore::kSuccess) return status;
  result = tree_.ValueNames(index);
  return RegistryStore::kSuccess;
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

std::int32_t RegistryStore::Edit(const std::function<std::int32_t(RegistryKeys&)>& change,
                                 std::filesystem::path* keptCopy) {
  return Edit(change, keptCopy, {});
}

std::int32_t RegistryStore::Edit(const std::function<std::int32_t(RegistryKeys&)>& change,
                                 std::filesystem::path* keptCopy, const std::function<std::int32_t()>& afterWrite) {
  return Modify(
      file_, private_ ? 0600 : 0644,
      [&](RegistryTree& tree, bool damaged) {
        RegistryKeys keys(tree, damaged);
        return change(keys);
      },
      keptCopy, afterWrite);
}

std::vector<std::filesystem::path> RegistryStore::KeptDamagedCopies() const { return ListKeptCopies(file_); }

std::int32_t RegistryStore::OpenKey(std::wstring_view keyPath) const {
  if (const std::int32_t status = CheckPath(keyPath, Root::kAllowed); status != kSuccess) return status;
  RegistryTree tree;
  if (const std::int32_t status = Load(file_, tree); status != kSuccess) return status;
  return RegistryKeys(tree, false).OpenKey(keyPath);
}

std::int32_t RegistryStore::CreateKey(std::wstring_view keyPath, bool* created) {
  if (created != nullptr) *created = false;
  if (const std::int32_t status = CheckPath(keyPath, Root::kAllowed); status != kSuccess) return status;
  // Made in memory only; it counts once it is written.
  bool made = false;
  const std::int32_t status = Edit([&](RegistryKeys& keys) { return keys.CreateKey(keyPath, &made); });
  if (created != nullptr) *created = status == kSuccess && made;
  return status;
}

std::int32_t RegistryStore::QueryValue(std::wstring_view keyPath, std::wstring_view valueName,
                                       RegistryData& data) const {
  if (const std::int32_t status = CheckValue(keyPath, valueName); status != kSuccess) return status;
  RegistryTree tree;
  if (const std::int32_t status = Load(file_, tree); status != kSuccess) return status;
  return RegistryKeys(tree, false).QueryValue(keyPath, valueName, data);
}

std::int32_t RegistryStore::SetValue(std::wstring_view keyPath, std::wstring_view valueName,
                                     const RegistryData& data) {
  if (const std::int32_t status = CheckValue(keyPath, valueName, &data); status != kSuccess) return status;
  return Edit([&](RegistryKeys& keys) { return keys.SetValue(keyPath, valueName, data); });
}

std::int32_t RegistryStore::DeleteValue(std::wstring_view keyPath, std::wstring_view valueName) {
  if (const std::int32_t status = CheckValue(keyPath, valueName); status != kSuccess) return status;
  return Edit([&](RegistryKeys& keys) { return keys.DeleteValue(keyPath, valueName); });
}

std::int32_t RegistryStore::DeleteKey(std::wstring_view keyPath) {
  if (const std::int32_t status = CheckPath(keyPath, Root::kRefused); status != kSuccess) return status;
  return Edit([&](RegistryKeys& keys) { return keys.DeleteKey(keyPath); });
}

std::int32_t RegistryStore::DeleteTree(std::wstring_view keyPath) {
  if (const std::int32_t status = CheckPath(keyPath, Root::kRefused); status != kSuccess) return status;
  return Edit([&](RegistryKeys& keys) { return keys.DeleteTree(keyPath); });
}

std::int32_t RegistryStore::EnumerateSubkeys(std::wstring_view keyPath, std::vector<std::wstring>& result) const {
  result.clear();
  if (const std::int32_t status = CheckPath(keyPath, Root::kAllowed); status != kSuccess) return status;
  RegistryTree tree;
  if (const std::int32_t status = Load(file_, tree); status != kSuccess) return status;
  return RegistryKeys(tree, false).EnumerateSubkeys(keyPath, result);
}

std::int32_t RegistryStore::EnumerateValues(std::wstring_view keyPath, std::vector<std::wstring>& result) const {
  result.clear();
  if (const std::int32_t status = CheckPath(keyPath, Root::kAllowed); status != kSuccess) return status;
  RegistryTree tree;
  if (const std::int32_t status = Load(file_, tree); status != kSuccess) return status;
  return RegistryKeys(tree, false).EnumerateValues(keyPath, result);
}

}  // namespace CorvantiPellora::Platform
