#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CorvantiPellora::Platform {

enum class RegistryRoot { kCurrentUser, kLocalMachine, kClassesRoot };

// A value's data: REG_SZ text or a REG_DWORD number; the alternative is its type.
using RegistryData = std::variant<std::wstring, std::uint32_t>;

// One registry root kept in an INI file, one section per key.
//
// Keys are paths of names joined by "\" below the root (the empty path is the root
// itself); values are named, the empty name being the key's default value. Key and
// value names are matched without regard to case, as the registry matches them, and
// keep the case they were first written with. Subkeys and values are listed in the
// order they were made.
//
// Every call reads the file anew, so other processes' changes are seen at once. A write
// is one read-modify-write under an exclusive flock on "<file>.lock" and replaces the
// file by rename from a temporary file in the same folder, so readers (which take no
// lock) see the old or the new file whole and two writers never lose each other's
// changes. A file that is damaged or larger than kMaximumFileSize is never read into
// memory whole: reads answer kRegistryCorrupt, and the next write keeps it beside the
// new file as "<file>.bad" and starts from an empty root.
//
// Calls answer the registry's status codes below; nothing is thrown but std::bad_alloc.
// Safe to use from several threads and processes at once.
class RegistryStore {
 public:
  static constexpr std::int32_t kSuccess = 0;
  // No such key or value.
  static constexpr std::int32_t kFileNotFound = 2;
  // The file or its folder may not be read or written; also DeleteKey on a key that has
  // subkeys, as the registry answers it.
  static constexpr std::int32_t kAccessDenied = 5;
  // DeleteKey or DeleteTree given the root.
  static constexpr std::int32_t kInvalidParameter = 87;
  // A key path with an empty name in it ("a\\\\b", a leading or trailing "\").
  static constexpr std::int32_t kBadPathname = 161;
  // The change would make the file larger than kMaximumFileSize; nothing is written.
  static constexpr std::int32_t kFileTooLarge = 223;
  static constexpr std::int32_t kCantRead = 1012;
  static constexpr std::int32_t kCantWrite = 1013;
  static constexpr std::int32_t kRegistryCorrupt = 1015;

  static constexpr std::uint32_t kRegSz = 1;
  static constexpr std::uint32_t kRegDword = 4;

  static constexpr std::uintmax_t kMaximumFileSize = 4 * 1024 * 1024;

  // HKEY_CURRENT_USER.ini in $CORVANTI_REGISTRY_HKCU, else in
  // $XDG_CONFIG_HOME/Corvanti/registry (~/.config in place of an unset variable);
  // HKEY_LOCAL_MACHINE.ini and HKEY_CLASSES_ROOT.ini in $CORVANTI_REGISTRY_HKLM and
  // $CORVANTI_REGISTRY_HKCR, else in /etc/xdg/Corvanti/registry. A variable counts only
  // when it holds an absolute path.
  static std::filesystem::path FileOf(RegistryRoot root);

  // The root's file is looked up once, here. The current user's file is made 0600, the
  // others 0644; missing folders are made on the first write.
  explicit RegistryStore(RegistryRoot root);

  const std::filesystem::path& file() const noexcept { return file_; }

  // kSuccess when the key exists.
  std::int32_t OpenKey(std::wstring_view keyPath) const;
  // Makes the key and its missing parents; created tells whether it was new.
  std::int32_t CreateKey(std::wstring_view keyPath, bool* created = nullptr);

  std::int32_t QueryValue(std::wstring_view keyPath, std::wstring_view valueName, RegistryData& data) const;
  // Writes a value of an existing key (kFileNotFound when the key is missing).
  std::int32_t SetValue(std::wstring_view keyPath, std::wstring_view valueName, const RegistryData& data);
  std::int32_t DeleteValue(std::wstring_view keyPath, std::wstring_view valueName);

  // Deletes a key that has no subkeys, with its values.
  std::int32_t DeleteKey(std::wstring_view keyPath);
  // Deletes a key with all its subkeys.
  std::int32_t DeleteTree(std::wstring_view keyPath);

  // The names of the key's direct subkeys, or of its values ("" for the default value).
  std::int32_t EnumerateSubkeys(std::wstring_view keyPath, std::vector<std::wstring>& names) const;
  std::int32_t EnumerateValues(std::wstring_view keyPath, std::vector<std::wstring>& names) const;

 private:
  std::filesystem::path file_;
  bool private_;
};

// kRegSz or kRegDword.
std::uint32_t RegistryType(const RegistryData& data) noexcept;

}  // namespace CorvantiPellora::Platform
