#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "storage/istorage.h"
#include "storage/storage_exception.h"

namespace CorvantiPellora::StorageLib {

// IStorage on a ZIP file. Keeps the path and nothing open: every operation opens
// the archive, does its one job and closes it, so the file always shows the state
// after the last completed call. The one exception is a run of reads (loading a
// whole document) under KeepOpenForReading, which pays for one open instead of one
// per entry. No lock: two calls on one file at the same time are not supported
// (the attached-file manager serializes them).
//
// Reading an entry into memory is bounded by kMaxEntryBytes, and by the caller's
// ReadBudget where one is given, so a hostile document cannot exhaust memory; the
// buffer grows with the bytes that arrive, whatever size the directory claims. A read
// under a budget is charged, before anything is read, the larger of the entry's
// declared and stored sizes (see ReadBytesOutside).
// Writing operations check that the file can be written before they change
// anything, and a container whose last entry is removed stays a valid empty archive.
class Storage : public IStorage {
 public:
  static constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;

  explicit Storage(std::filesystem::path containerPath);
  ~Storage() override;

  const std::filesystem::path& Path() const noexcept { return path_; }

  void ExtractFile(const std::wstring& entry, const std::filesystem::path& target) override;
  void ReadFile(const std::wstring& entry, std::vector<char>& out) override;
  void ReadFile(const std::wstring& entry, std::vector<char>& out, ReadBudget& budget) override;
  // Stored and deflated entries are inflated by the returned step; others (and
  // encrypted ones, which fail) are read whole by this call.
  std::function<void()> StartReadFile(const std::wstring& entry, std::vector<char>& out,
                                      ReadBudget& budget) override;
  void AddFile(const std::filesystem::path& source, const std::wstring& entry) override;
  void WriteFile(const void* data, std::uint32_t length, const std::wstring& entry) override;
  void WriteFile(const std::vector<char>& bytes, const std::wstring& entry) override;
  // One entry for WriteFiles; data must stay valid until the call returns.
  struct EntryBytes {
    std::wstring name;
    const void* data;
    std::uint64_t length;
  };
  // Writes every entry in one rewrite of the file, with the result of WriteFile
  // called for each in turn (a later entry replaces one of the same name). Codes as
  // for WriteFile; a refused entry leaves the file as it was.
  void WriteFiles(const std::vector<EntryBytes>& entries);
  void DeleteFiles(const std::list<std::wstring>& entries) override;
  void DeleteFile(const std::wstring& entry) override;
  bool Exists(const std::wstring& entry) override;
  bool IsEmpty() override;
  void List(std::list<std::wstring>& out) override;
  // What reading every entry outside folder (its name compared ignoring ASCII case,
  // either separator) is charged to a ReadBudget: for each, the larger of the sizes
  // that the directory declares for its data (uncompressed) and for its stored bytes,
  // so that a directory that understates the data still counts the stored bytes that
  // a read holds. No entry is read. Code 4.
  std::uint64_t ReadBytesOutside(const std::wstring& folder);
  std::uint64_t FileSize() override;
  std::shared_ptr<void> KeepOpenForReading() override;

 private:
  struct ReadHold;

  template <typename Read>
  auto WithReadArchive(Read&& read) const;
  void WriteBytes(const void* data, std::uint64_t length, const std::wstring& entry);
  // Brings a kept archive up to date with what this object just wrote.
  void Written();

  const std::filesystem::path path_;
  std::weak_ptr<ReadHold> hold_;
};

}  // namespace CorvantiPellora::StorageLib
