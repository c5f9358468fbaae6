#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "storage/read_budget.h"

namespace CorvantiPellora::StorageLib {

// The ZIP container of one host document. Entry names are relative to the
// archive's root; "\" and "/" are the same separator and lookups ignore case.
// Every failure is a StorageException (codes in storage_exception.h).
class IStorage {
 public:
  virtual ~IStorage() = default;

  // Writes the entry to the disk file target. Codes 1, 2, 4.
  virtual void ExtractFile(const std::wstring& entry, const std::filesystem::path& target) = 0;
  // out holds exactly the entry's bytes. Codes 1, 2, 4.
  virtual void ReadFile(const std::wstring& entry, std::vector<char>& out) = 0;
  // As ReadFile, and the entry's bytes are taken from budget: all that its directory
  // record declares, before any of its data is read, so an entry that does not fit is
  // refused with code 2 at once. More bytes than declared are never accepted.
  virtual void ReadFile(const std::wstring& entry, std::vector<char>& out, ReadBudget& budget) = 0;
  // That read in two steps, for callers that serialize the use of the container: this
  // call does what needs the archive (finding the entry, charging budget, taking its
  // stored bytes); the step it returns needs no archive, may run on any thread while
  // the container is used for other things, and fills out (inflating and checking the
  // bytes). Each step throws what ReadFile would. The default reads it all at once.
  virtual std::function<void()> StartReadFile(const std::wstring& entry, std::vector<char>& out,
                                              ReadBudget& budget) {
    ReadFile(entry, out, budget);
    return [] {};
  }
  // Adds the disk file source under entry, replacing an entry of that name. Codes 3, 4.
  virtual void AddFile(const std::filesystem::path& source, const std::wstring& entry) = 0;
  // Adds length bytes at data under entry, replacing an entry of that name. Codes 3, 4.
  virtual void WriteFile(const void* data, std::uint32_t length, const std::wstring& entry) = 0;
  virtual void WriteFile(const std::vector<char>& bytes, const std::wstring& entry) = 0;
  // Removes the named entries. Code 4.
  virtual void DeleteFiles(const std::list<std::wstring>& entries) = 0;
  // Removes one entry. Codes 1, 4.
  virtual void DeleteFile(const std::wstring& entry) = 0;
  // False, creating nothing, when the container file does not exist. Code 4.
  virtual bool Exists(const std::wstring& entry) = 0;
  // Code 4.
  virtual bool IsEmpty() = 0;
  // Replaces out by every entry name, with "/" separators, in the archive's order. Code 4.
  virtual void List(std::list<std::wstring>& out) = 0;
  // The container file's size in bytes; while an archive is kept open for reading, the
  // size of the file that it was opened on. Code 4 when the file cannot be read.
  virtual std::uint64_t FileSize() = 0;

  // While the returned object lives, reads may use one archive kept open instead
  // of opening the file for every call; they then see the file as it was when it
  // was opened, updated only by this object's own writes. Let it go when the run of
  // reads ends. The default keeps nothing open.
  virtual std::shared_ptr<void> KeepOpenForReading() { return nullptr; }
};

}  // namespace CorvantiPellora::StorageLib
