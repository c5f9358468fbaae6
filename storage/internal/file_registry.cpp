/*
 * Keeps track of which File objects use which container entry, keyed by an ASCII-lowercased name,
 * and decides when an entry may be removed. Register moves a File to a new key and takes that key
 * off the deletion schedule. Closing the last File of a key schedules it, but only keys under
 * "cp_files/" or "cp_files\" are ever scheduled. Each method holds the recursive lock, so Register
 * and OnFileClosed can call Forget while already holding it.
 */
#include "storage/internal/file_registry.h"

#include <algorithm>

#include "storage/file.h"

namespace CorvantiPellora::StorageLib::internal {

// Only A to Z fold and separators stay as written: "CP_Files\A.PNG" becomes "cp_files\a.png",
// which is a different key from "cp_files/a.png".
std::wstring EntryKey(const std::wstring& name) {
  std::wstring key = name;
  for (wchar_t& c : key) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return key;
}

void FileRegistry::Register(File& file, const std::wstring& storagePath) {
  std::lock_guard guard(lock);
  // A File registered again under another name must not stay in its old record.
  Forget(file);
  const std::wstring key = EntryKey(storagePath);
  // Registering a name keeps an entry that was scheduled for deletion.
  entriesToDelete.erase(key);
  pendingFiles.erase(&file);
  openedEntries[key].push_back(&file);
  registeredUnder_[&file] = key;
}

void FileRegistry::Forget(File& file) {
  std::lock_guard guard(lock);
  const auto registered = registeredUnder_.find(&file);
  if (registered == registeredUnder_.end()) return;
  if (const auto record = openedEntries.find(registered->second); record != openedEntries.end()) {
    std::erase(record->second, &file);
    if (record->second.empty()) openedEntries.erase(record);
  }
  registeredUnder_.erase(registered);
}

void FileRegistry::OnFileClosed(File& file) {
  std::lock_guard guard(lock);
  pendingFiles.erase(&file);
  if (const auto registered = registeredUnder_.find(&file); registered != registeredUnder_.end()) {
    // Copied because Forget erases the map node that holds it.
    const std::wstring key = registered->second;
    Forget(file);
    // Forget drops a record once its vector is empty, so a missing key means no other File uses
    // the entry.
    if (openedEntries.find(key) == openedEntries.end()) Schedule(key);
    return;
  }
  // A File given an entry name behind the manager's back: its entry goes only when no
  // registered File uses it.
  const std::wstring path = file.GetStoragePath();
  if (path.empty()) return;
  const std::wstring key = EntryKey(path);
  if (openedEntries.find(key) == openedEntries.end()) Schedule(key);
}

void FileRegistry::ClearRegistrations() {
  std::lock_guard guard(lock);
  openedEntries.clear();
  registeredUnder_.clear();
  entriesToDelete.clear();
}

void FileRegistry::Schedule(const std::wstring& key) {
  static constexpr std::wstring_view kFolder = L"cp_files";
  // For example "cp_files/x" passes, but "cp_files/" (9 characters, not more than 9) and
  // "cp_filesx/y" do not.
  if (key.size() > kFolder.size() + 1 && key.compare(0, kFolder.size(), kFolder) == 0 &&
      (key[kFolder.size()] == L'/' || key[kFolder.size()] == L'\\')) {
    entriesToDelete.insert(key);
  }
}

}  // namespace CorvantiPellora::StorageLib::internal
