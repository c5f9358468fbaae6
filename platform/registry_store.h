#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CorvantiPellora::Platform {

enum class RegistryRoot { kCurrentUser, kLocalMachine, kClassesRoot };

// A value's data: REG_SZ text or a REG_DWORD number; the alternative is its type.
using RegistryData = std::variant<std::wstring, std::uint32_t>;

namespace internal {
class RegistryTree;
}

class RegistryKeys;

// One registry root kept in an INI file, one section per key that holds values or has
// no subkeys (the keys on the way are implied by its path).
//
// Keys are paths of names joined by "\" below the root (the empty path is the root
// itself); values are named, the empty name being the key's default value. Key and
// value names are matched without regard to case, as the registry matches them, and
// keep the case they were first written with. Subkeys and values are listed in the
// order they were made.
//
// Every call reads the file anew, so other processes' changes are seen at once. A write
// is one read-modify-write under an exclusive flock on "<file>.lock" and replaces the
// file as CPCommon::ReplaceFileContent does (a temporary left by a killed writer goes
// at the next write), so readers (which take no lock) see the old or the new file whole
// and two writers never lose each other's changes. Edit makes several changes one
// such step; inside it, finding, setting or deleting a value costs the same however
// many values its key holds, so an Edit of n values takes time in proportion to n. A file that is damaged or larger than kMaximumFileSize is never read into
// memory whole: reads answer kRegistryCorrupt, and the next write keeps it beside the
// new file under a name of its own, "<file>.bad-<UTC time>-<number>" (the
// kKeptDamagedCopies newest are kept), and starts from an empty root. Bytes of the
// file that are not UTF-8 read as U+DC80 to U+DCFF and are written back unchanged.
//
// Calls answer the registry's status codes below; nothing is thrown but std::bad_alloc
// and what an Edit's change or afterWrite throws. Safe to use from several threads and
// processes at once.
class RegistryStore {
 public:
  static constexpr std::int32_t kSuccess = 0;
  // No such key or value.
  static constexpr std::int32_t kFileNotFound = 2;
  // The file or its folder may not be read or written; also DeleteKey on a key that has
  // subkeys, as the registry answers it.
  static constexpr std::int32_t kAccessDenied = 5;
  // DeleteKey or DeleteTree given the root; a key or value name, or REG_SZ data, that
  // the file would give back as other text: a surrogate that is not one of U+DC80 to
  // U+DCFF, such characters that would read back as one character (U+DCC3 U+DCA9 as
  // "\u00e9"), or a value past U+10FFFF. Nothing is written then.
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
  static constexpr std::size_t kKeptDamagedCopies = 8;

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
  // Makes the key and its missing parents; created tells whether this call made it
  // (never when it answers anything but kSuccess).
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

  // Runs change on the root's keys under the store's lock and writes the result once
  // when change answers kSuccess and changed something; any other answer writes
  // nothing and is returned. Other processes see all of the changes or none. When the
  // file was damaged and the write kept it aside, keptCopy (if given) names the copy;
  // otherwise it is cleared. The lock is the file's: an Edit of another root may run
  // inside change (always in the same order of roots, or two processes can wait for
  // each other), an Edit of the same root may not.
  std::int32_t Edit(const std::function<std::int32_t(RegistryKeys&)>& change,
                    std::filesystem::path* keptCopy = nullptr);
  // As above, then, once the change is on disk (or there was nothing to write), runs
  // afterWrite with the lock still held and answers what it answers. So an Edit of
  // another root inside afterWrite reaches the disk after this one, with the locks
  // taken in the same order as when nested in change. When afterWrite fails or throws,
  // the file is put back as it was read (a damaged one from its kept copy, and keptCopy
  // is cleared; a missing one as an empty file), so that the two roots change together
  // or not at all, and then its answer is returned or its exception passed on; other
  // processes may see the change in between.
  std::int32_t Edit(const std::function<std::int32_t(RegistryKeys&)>& change, std::filesystem::path* keptCopy,
                    const std::function<std::int32_t()>& afterWrite);

  // The damaged files kept beside the store's file, oldest first.
  std::vector<std::filesystem::path> KeptDamagedCopies() const;

 private:
  std::filesystem::path file_;
  bool private_;
};

// The keys of one root inside RegistryStore::Edit: the calls and answers of the
// store's own, on what was read under the lock.
class RegistryKeys {
 public:
  RegistryKeys(const RegistryKeys&) = delete;
  RegistryKeys& operator=(const RegistryKeys&) = delete;

  std::int32_t OpenKey(std::wstring_view keyPath) const;
  std::int32_t CreateKey(std::wstring_view keyPath, bool* created = nullptr);
  std::int32_t QueryValue(std::wstring_view keyPath, std::wstring_view valueName, RegistryData& data) const;
  std::int32_t SetValue(std::wstring_view keyPath, std::wstring_view valueName, const RegistryData& data);
  std::int32_t DeleteValue(std::wstring_view keyPath, std::wstring_view valueName);
  std::int32_t DeleteKey(std::wstring_view keyPath);
  std::int32_t DeleteTree(std::wstring_view keyPath);
  std::int32_t EnumerateSubkeys(std::wstring_view keyPath, std::vector<std::wstring>& names) const;
  std::int32_t EnumerateValues(std::wstring_view keyPath, std::vector<std::wstring>& names) const;

  // Whether the file was damaged, so that these keys start from an empty root; a
  // write keeps the damaged file aside.
  bool damaged() const noexcept { return damaged_; }

 private:
  friend class RegistryStore;
  RegistryKeys(internal::RegistryTree& tree, bool damaged) noexcept : tree_(tree), damaged_(damaged) {}

  internal::RegistryTree& tree_;
  bool damaged_;
};

// kRegSz or kRegDword.
std::uint32_t RegistryType(const RegistryData& data) noexcept;

}  // namespace CorvantiPellora::Platform
