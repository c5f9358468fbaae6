#include "storage/storage.h"

#include <strings.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/text_conversion.h"
#include "storage/internal/regular_file.h"

namespace CorvantiPellora::StorageLib {
namespace {

namespace fs = std::filesystem;

enum class OpenMode { kReadOnly, kExistingReadWrite, kForWriting };

[[noreturn]] void Fail(std::int32_t code) { throw StorageException(code); }

std::wstring WithSlashes(std::wstring name) {
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return name;
}

std::wstring LookupKey(const std::wstring& name) {
  std::wstring key = WithSlashes(name);
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return key;
}

std::string ArchiveName(const std::wstring& entry) {
  return CPCommon::WideToUtf8(WithSlashes(entry));
}

bool CanWrite(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // libzip writes a temporary file beside the archive and renames it over the original.
  return access(folder.c_str(), W_OK | X_OK) == 0 &&
         (!fs::exists(path) || access(path.c_str(), W_OK) == 0);
}

// One libzip archive for the length of one operation. Unless Commit() is reached the
// archive is discarded, so a failed operation leaves the file as it was.
class Archive {
 public:
  Archive(const fs::path& path, OpenMode mode) : path_(path) {
    // fs::exists lets a failure other than "absent" reach the caller unchanged.
    const bool exists = fs::exists(path);
    if (!exists && mode != OpenMode::kForWriting) Fail(StorageException::kArchiveError);
    if (mode == OpenMode::kReadOnly) {
      // Another program names the documents: read what was opened and checked.
      internal::RegularFile file(path);
      // libzip would take a 0-byte file for an empty archive.
      if (!file.IsOpen() || file.Size() == 0) Fail(StorageException::kArchiveError);
      const int descriptor = file.Release();
      int error = 0;
      zip_ = zip_fdopen(descriptor, 0, &error);
      if (zip_ == nullptr) {
        // On failure libzip leaves the descriptor to its owner.
        ::close(descriptor);
        Fail(StorageException::kArchiveError);
      }
      existedBefore_ = true;
      return;
    }
    // libzip would take a 0-byte file for an empty archive.
    if (exists && (!fs::is_regular_file(path) || fs::file_size(path) == 0)) {
      Fail(StorageException::kArchiveError);
    }
    int flags = 0;
    // libzip only writes at close; find out now that the file cannot be written.
    if (!CanWrite(path)) Fail(StorageException::kArchiveError);
    if (!exists) flags = ZIP_CREATE | ZIP_EXCL;
    existedBefore_ = exists;
    if (exists) permissions_ = fs::status(path).permissions();
    int error = 0;
    zip_ = zip_open(path.c_str(), flags, &error);
    if (zip_ == nullptr) Fail(StorageException::kArchiveError);
  }

  // Reads through an archive that someone else keeps open.
  explicit Archive(zip_t* borrowed) : zip_(borrowed), owned_(false) {}

  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  ~Archive() {
    if (owned_ && zip_ != nullptr) zip_discard(zip_);
  }

  zip_t* get() const { return zip_; }

  zip_int64_t Count() const { return zip_get_num_entries(zip_, 0); }

  // The entry's name with "/" separators; nothing for a deleted index.
  std::optional<std::wstring> NameAt(zip_uint64_t index) const {
    const char* name = zip_get_name(zip_, index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) return std::nullopt;
    return WithSlashes(CPCommon::Utf8ToWide(name));
  }

  std::optional<zip_uint64_t> Find(const std::wstring& entry) const {
    // libzip's own lookups are cheap (a hash, then an ASCII case-blind scan); the
    // full scan below also folds non-ASCII case and names stored with backslashes.
    const std::string name = ArchiveName(entry);
    for (zip_flags_t flags : {zip_flags_t{0}, zip_flags_t{ZIP_FL_NOCASE}}) {
      const zip_int64_t index = zip_name_locate(zip_, name.c_str(), flags);
      if (index >= 0) return static_cast<zip_uint64_t>(index);
    }
    const std::wstring key = LookupKey(entry);
    const zip_int64_t count = Count();
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto name = NameAt(static_cast<zip_uint64_t>(i));
      if (name && LookupKey(*name) == key) return static_cast<zip_uint64_t>(i);
    }
    return std::nullopt;
  }

  // Writes the changes. libzip removes the file when no entry is left; a document
  // must stay a container, so an empty archive is written in its place.
  void Commit() {
    zip_t* zip = zip_;
    const bool leavesNothing = existedBefore_ && RemainingEntries() == 0;
    if (zip_close(zip) != 0) {
      Fail(StorageException::kArchiveError);  // the destructor discards
    }
    zip_ = nullptr;
    if (leavesNothing && !fs::exists(path_)) {
      static constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out.write(kEmptyArchive, sizeof kEmptyArchive);
      if (!out.flush()) Fail(StorageException::kArchiveError);
      // As libzip does when it rewrites a file: a private document stays private.
      std::error_code ignored;
      fs::permissions(path_, permissions_, ignored);
    }
  }

 private:
  zip_int64_t RemainingEntries() const {
    zip_int64_t remaining = 0;
    const zip_int64_t count = Count();
    for (zip_int64_t i = 0; i < count; ++i) {
      if (zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0) != nullptr) ++remaining;
    }
    return remaining;
  }

  fs::path path_;
  zip_t* zip_ = nullptr;
  bool owned_ = true;
  bool existedBefore_ = false;
  fs::perms permissions_ = fs::perms::none;
};

// Puts source under entry. An entry found under another spelling is replaced in
// place and renamed, so the old bytes survive in the file until the new ones are
// written; a refused add throws and the caller's archive is discarded unchanged.
// found is archive.Find(entry), or what stands for it. Returns the entry's index.
zip_uint64_t PutAt(Archive& archive, zip_source_t* source, const std::wstring& entry,
                   const std::function<std::optional<zip_uint64_t>()>& find) {
  if (source == nullptr) Fail(StorageException::kAddRefused);
  // Until the archive takes source, it is ours to free.
  const auto refuse = [source] {
    zip_source_free(source);
    Fail(StorageException::kAddRefused);
  };
  const std::string name = ArchiveName(entry);
  // libzip takes a name up to its first zero byte: an empty name would store an
  // entry that no lookup finds again, a zero inside one an entry under another name.
  if (name.empty() || name.find('\0') != std::string::npos) refuse();
  if (const auto index = find()) {
    if (zip_file_replace(archive.get(), *index, source, 0) != 0) refuse();
    // From here on the archive owns source.
    const char* stored = zip_get_name(archive.get(), *index, 0);
    if ((stored == nullptr || name != stored) &&
        zip_file_rename(archive.get(), *index, name.c_str(), ZIP_FL_ENC_GUESS) != 0) {
      Fail(StorageException::kAddRefused);
    }
    return *index;
  }
  const zip_int64_t added = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_GUESS);
  if (added < 0) refuse();
  return static_cast<zip_uint64_t>(added);
}

void Put(Archive& archive, zip_source_t* source, const std::wstring& entry) {
  PutAt(archive, source, entry, [&] { return archive.Find(entry); });
}

// Archive::Find for a run of writes to one archive: the names by lookup key, so that
// a name that is not there costs no scan of the whole archive.
class NameIndex {
 public:
  explicit NameIndex(const Archive& archive) : archive_(archive) {
    const zip_int64_t count = archive.Count();
    for (zip_int64_t i = 0; i < count; ++i) {
      if (const auto name = archive.NameAt(static_cast<zip_uint64_t>(i))) {
        byKey_[LookupKey(*name)].push_back(static_cast<zip_uint64_t>(i));
      }
    }
  }

  // The index that Archive::Find gives: the exact name, else the first that differs
  // in ASCII case only, else the first with the same lookup key.
  std::optional<zip_uint64_t> Find(const std::wstring& entry) const {
    const std::string name = ArchiveName(entry);
    const zip_int64_t exact = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (exact >= 0) return static_cast<zip_uint64_t>(exact);
    const auto found = byKey_.find(LookupKey(entry));
    if (found == byKey_.end()) return std::nullopt;
    for (const zip_uint64_t index : found->second) {
      const char* stored = zip_get_name(archive_.get(), index, 0);
      if (stored != nullptr && strcasecmp(stored, name.c_str()) == 0) return index;
    }
    return found->second.front();
  }

  // index now holds entry (indices only grow, so the lists stay in order).
  void Added(const std::wstring& entry, zip_uint64_t index) {
    std::vector<zip_uint64_t>& indices = byKey_[LookupKey(entry)];
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
  }

 private:
  const Archive& archive_;
  std::unordered_map<std::wstring, std::vector<zip_uint64_t>> byKey_;
};

void ExtractEntry(const Archive& archive, const std::wstring& entry, const fs::path& target) {
  const auto index = archive.Find(entry);
  if (!index) Fail(StorageException::kEntryNotFound);

  zip_file_t* file = zip_fopen_index(archive.get(), *index, 0);
  if (file == nullptr) Fail(StorageException::kExtractFailed);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  bool ok = static_cast<bool>(out);
  char buffer[65536];
  while (ok) {
    const zip_int64_t read = zip_fread(file, buffer, sizeof buffer);
    if (read < 0) ok = false;
    if (read <= 0) break;
    ok = static_cast<bool>(out.write(buffer, read));
  }
  zip_fclose(file);
  ok = ok && static_cast<bool>(out.flush());
  if (!ok) Fail(StorageException::kExtractFailed);
}

// Entries are read in steps of at most this many bytes into a buffer that grows with
// what arrives: a size that the directory only claims allocates nothing.
constexpr std::uint64_t kReadStep = 1 << 20;

// Makes room for the next step of a read of size bytes in all, of which bytes holds
// what has arrived; the capacity doubles, up to size. Returns the step's length.
std::uint64_t GrowForStep(std::vector<char>& bytes, std::uint64_t size) {
  const std::uint64_t filled = bytes.size();
  const std::uint64_t step = std::min(size - filled, kReadStep);
  if (bytes.capacity() < filled + step) {
    bytes.reserve(std::min<std::uint64_t>(std::max<std::uint64_t>(2 * bytes.capacity(), filled + step), size));
  }
  bytes.resize(filled + step);
  return step;
}

// Reads exactly size bytes from file, then its end; fails otherwise. Closes file.
std::vector<char> ReadExactly(zip_file_t* file, std::uint64_t size) {
  std::vector<char> bytes;
  bytes.reserve(std::min(size, kReadStep));
  bool ok = true;
  while (bytes.size() < size) {
    const std::uint64_t filled = bytes.size();
    const std::uint64_t step = GrowForStep(bytes, size);
    const zip_int64_t read = zip_fread(file, bytes.data() + filled, step);
    if (read <= 0) {
      ok = false;
      break;
    }
    bytes.resize(filled + static_cast<std::uint64_t>(read));
  }
  // Reading to the end lets libzip check the CRC of an entry it inflates.
  char probe;
  ok = ok && zip_fread(file, &probe, 1) == 0;
  zip_fclose(file);
  if (!ok) Fail(StorageException::kExtractFailed);
  return bytes;
}

// The larger of the sizes that the directory gives for the entry's data and for its
// stored bytes: a read holds the stored bytes whole before it inflates them, so a
// directory that understates the data must not make them cheaper.
std::uint64_t ReadBytesOf(const zip_stat_t& stat) {
  return (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? std::max<std::uint64_t>(stat.size, stat.comp_size) : stat.size;
}

// Finds the entry and charges budget ReadBytesOf it.
zip_stat_t StatForReading(const Archive& archive, const std::wstring& entry, ReadBudget* budget,
                          zip_uint64_t& index) {
  const auto found = archive.Find(entry);
  if (!found) Fail(StorageException::kEntryNotFound);
  index = *found;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
      stat.size > Storage::kMaxEntryBytes) {
    Fail(StorageException::kExtractFailed);
  }
  // The reads accept no more than the declared size and hold no more than the stored
  // bytes (kept only up to kMaxEntryBytes), so charging the larger now covers every
  // byte that can arrive.
  if (budget != nullptr) budget->Take(ReadBytesOf(stat));
  return stat;
}

std::vector<char> ReadEntryData(const Archive& archive, zip_uint64_t index, std::uint64_t size) {
  zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
  if (file == nullptr) Fail(StorageException::kExtractFailed);
  return ReadExactly(file, size);
}

void ReadEntry(const Archive& archive, const std::wstring& entry, std::vector<char>& out, ReadBudget* budget) {
  zip_uint64_t index = 0;
  const zip_stat_t stat = StatForReading(archive, entry, budget, index);
  out = ReadEntryData(archive, index, stat.size);
}

// The stored bytes of an entry that the second step of a read turns into its data.
struct StoredEntry {
  std::vector<char> bytes;
  std::uint16_t method;
  std::uint64_t size;
  std::uint32_t crc;
};

// Raw deflate, as ZIP stores it, into exactly entry.size bytes that end the stream.
std::vector<char> Inflate(const StoredEntry& entry) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) Fail(StorageException::kExtractFailed);
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.bytes.data()));
  stream.avail_in = static_cast<uInt>(entry.bytes.size());
  // Room for the whole entry at once, unless the directory claims more than this
  // many times the bytes actually stored: then it grows with what arrives.
  constexpr std::uint64_t kMostTrustedRatio = 100;
  std::vector<char> bytes;
  bytes.reserve(std::min(entry.size, std::max<std::uint64_t>(kReadStep, kMostTrustedRatio * entry.bytes.size())));
  int result = Z_OK;
  while (bytes.size() < entry.size && result == Z_OK) {
    const std::uint64_t filled = bytes.size();
    const std::uint64_t step = GrowForStep(bytes, entry.size);
    stream.next_out = reinterpret_cast<Bytef*>(bytes.data() + filled);
    stream.avail_out = static_cast<uInt>(step);
    result = inflate(&stream, Z_NO_FLUSH);
    bytes.resize(filled + (step - stream.avail_out));
    if (result == Z_BUF_ERROR && stream.avail_out == step) break;  // no progress
    if (result == Z_BUF_ERROR) result = Z_OK;
  }
  if (result == Z_OK && bytes.size() == entry.size) {
    // The stream must end here, with no data beyond the declared size.
    char probe;
    stream.next_out = reinterpret_cast<Bytef*>(&probe);
    stream.avail_out = 1;
    result = inflate(&stream, Z_NO_FLUSH);
    if (stream.avail_out == 0) result = Z_DATA_ERROR;
  }
  if (result != Z_STREAM_END || bytes.size() != entry.size) Fail(StorageException::kExtractFailed);
  return bytes;
}

void FinishStoredEntry(StoredEntry& entry, std::vector<char>& out) {
  std::vector<char> bytes = entry.method == ZIP_CM_STORE ? std::move(entry.bytes) : Inflate(entry);
  if (bytes.size() != entry.size) Fail(StorageException::kExtractFailed);
  // crc32 takes at most 4 GiB at once; entries are far smaller (kMaxEntryBytes).
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  if (crc != entry.crc) Fail(StorageException::kExtractFailed);
  out = std::move(bytes);
}

std::function<void()> StartReadEntry(const Archive& archive, const std::wstring& entry, std::vector<char>& out,
                                     ReadBudget& budget) {
  zip_uint64_t index = 0;
  const zip_stat_t stat = StatForReading(archive, entry, &budget, index);
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
  const bool raw = (stat.valid & kNeeded) == kNeeded && stat.encryption_method == ZIP_EM_NONE &&
                   (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE) &&
                   stat.comp_size <= Storage::kMaxEntryBytes;
  if (!raw) {
    out = ReadEntryData(archive, index, stat.size);
    return [] {};
  }
  zip_file_t* file = zip_fopen_index(archive.get(), index, ZIP_FL_COMPRESSED);
  if (file == nullptr) Fail(StorageException::kExtractFailed);
  auto stored = std::make_shared<StoredEntry>(
      StoredEntry{ReadExactly(file, stat.comp_size), stat.comp_method, stat.size, stat.crc});
  return [stored, &out] { FinishStoredEntry(*stored, out); };
}

}  // namespace

// The archive that a run of reads keeps open; zip is null when the file could not
// be opened, and reads then open it themselves and report what fails.
struct Storage::ReadHold {
  zip_t* zip = nullptr;
  std::uint64_t size = 0;  // of the file that zip was opened on

  explicit ReadHold(const fs::path& path) { Reopen(path); }
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;
  ~ReadHold() { Close(); }

  void Reopen(const fs::path& path) {
    Close();
    internal::RegularFile file(path);
    if (!file.IsOpen() || file.Size() == 0) return;
    const int descriptor = file.Release();
    int code = 0;
    zip = zip_fdopen(descriptor, 0, &code);
    // On failure libzip leaves the descriptor to its owner.
    if (zip == nullptr) ::close(descriptor);
    size = file.Size();
  }

  void Close() {
    if (zip != nullptr) zip_discard(zip);
    zip = nullptr;
  }
};

Storage::Storage(std::filesystem::path containerPath) : path_(std::move(containerPath)) {}

Storage::~Storage() = default;

std::shared_ptr<void> Storage::KeepOpenForReading() {
  if (auto held = hold_.lock()) return held;
  auto held = std::make_shared<ReadHold>(path_);
  hold_ = held;
  return held;
}

template <typename Read>
auto Storage::WithReadArchive(Read&& read) const {
  if (const auto held = hold_.lock(); held && held->zip != nullptr) {
    const Archive archive(held->zip);
    return read(archive);
  }
  const Archive archive(path_, OpenMode::kReadOnly);
  return read(archive);
}

void Storage::Written() {
  if (const auto held = hold_.lock()) held->Reopen(path_);
}

void Storage::ExtractFile(const std::wstring& entry, const std::filesystem::path& target) {
  WithReadArchive([&](const Archive& archive) { ExtractEntry(archive, entry, target); });
}

void Storage::ReadFile(const std::wstring& entry, std::vector<char>& out) {
  WithReadArchive([&](const Archive& archive) { ReadEntry(archive, entry, out, nullptr); });
}

void Storage::ReadFile(const std::wstring& entry, std::vector<char>& out, ReadBudget& budget) {
  WithReadArchive([&](const Archive& archive) { ReadEntry(archive, entry, out, &budget); });
}

std::function<void()> Storage::StartReadFile(const std::wstring& entry, std::vector<char>& out, ReadBudget& budget) {
  return WithReadArchive([&](const Archive& archive) { return StartReadEntry(archive, entry, out, budget); });
}

void Storage::AddFile(const std::filesystem::path& source, const std::wstring& entry) {
  Archive archive(path_, OpenMode::kForWriting);
  // The user names the file: the archive takes the bytes of what was opened and
  // checked, not of whatever the name points to when it is written.
  internal::RegularFile file(source);
  if (!file.IsOpen()) Fail(StorageException::kAddRefused);
  const int descriptor = file.Release();
  FILE* stream = ::fdopen(descriptor, "rb");
  if (stream == nullptr) {
    ::close(descriptor);
    Fail(StorageException::kAddRefused);
  }
  // From here on the source owns the stream.
  zip_source_t* bytes = zip_source_filep(archive.get(), stream, 0, -1);
  if (bytes == nullptr) {
    std::fclose(stream);
    Fail(StorageException::kAddRefused);
  }
  Put(archive, bytes, entry);
  archive.Commit();
  Written();
}

void Storage::WriteFile(const void* data, std::uint32_t length, const std::wstring& entry) {
  WriteBytes(data, length, entry);
}

void Storage::WriteFile(const std::vector<char>& bytes, const std::wstring& entry) {
  WriteBytes(bytes.data(), bytes.size(), entry);
}

void Storage::WriteBytes(const void* data, std::uint64_t length, const std::wstring& entry) {
  Archive archive(path_, OpenMode::kForWriting);
  zip_source_t* source = zip_source_buffer(archive.get(), length == 0 ? "" : data, length, 0);
  Put(archive, source, entry);
  archive.Commit();
  Written();
}

void Storage::WriteFiles(const std::vector<EntryBytes>& entries) {
  Archive archive(path_, OpenMode::kForWriting);
  NameIndex names(archive);
  for (const EntryBytes& entry : entries) {
    zip_source_t* source =
        zip_source_buffer(archive.get(), entry.length == 0 ? "" : entry.data, entry.length, 0);
    names.Added(entry.name, PutAt(archive, source, entry.name, [&] { return names.Find(entry.name); }));
  }
  archive.Commit();
  Written();
}

void Storage::DeleteFiles(const std::list<std::wstring>& entries) {
  Archive archive(path_, OpenMode::kExistingReadWrite);
  for (const std::wstring& entry : entries) {
    if (const auto index = archive.Find(entry)) {
      zip_delete(archive.get(), *index);
    }
  }
  archive.Commit();
  Written();
}

void Storage::DeleteFile(const std::wstring& entry) {
  Archive archive(path_, OpenMode::kExistingReadWrite);
  const auto index = archive.Find(entry);
  if (!index) Fail(StorageException::kEntryNotFound);
  zip_delete(archive.get(), *index);
  archive.Commit();
  Written();
}

bool Storage::Exists(const std::wstring& entry) {
  if (!fs::exists(path_)) return false;
  // A question changes nothing, so a write-protected document can answer it too.
  return WithReadArchive([&](const Archive& archive) { return archive.Find(entry).has_value(); });
}

bool Storage::IsEmpty() {
  return WithReadArchive([](const Archive& archive) { return archive.Count() == 0; });
}

void Storage::List(std::list<std::wstring>& out) {
  std::list<std::wstring> names = WithReadArchive([](const Archive& archive) {
    std::list<std::wstring> names;
    const zip_int64_t count = archive.Count();
    for (zip_int64_t i = 0; i < count; ++i) {
      if (auto name = archive.NameAt(static_cast<zip_uint64_t>(i))) names.push_back(std::move(*name));
    }
    return names;
  });
  out.swap(names);
}

std::uint64_t Storage::ReadBytesOutside(const std::wstring& folder) {
  std::string prefix = ArchiveName(folder) + "/";
  return WithReadArchive([&](const Archive& archive) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t bytes = 0;
    const zip_int64_t count = archive.Count();
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      // The raw name: a document has thousands of entries, and this only sorts them.
      const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
      if (name == nullptr) continue;
      bool inside = true;
      for (std::size_t at = 0; inside && at < prefix.size(); ++at) {
        const char c = name[at] == '\\' ? '/' : name[at];
        inside = c != '\0' && std::tolower(static_cast<unsigned char>(c)) ==
                                   std::tolower(static_cast<unsigned char>(prefix[at]));
      }
      if (inside) continue;
      zip_stat_t stat;
      zip_stat_init(&stat);
      // The central directory gives the sizes: nothing of the entry is read.
      if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        Fail(StorageException::kArchiveError);
      }
      const std::uint64_t entryBytes = ReadBytesOf(stat);
      bytes = entryBytes > kMost - bytes ? kMost : bytes + entryBytes;
    }
    return bytes;
  });
}

std::uint64_t Storage::FileSize() {
  if (const auto held = hold_.lock(); held && held->zip != nullptr) return held->size;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path_, error);
  if (error) Fail(StorageException::kArchiveError);
  return size;
}

}  // namespace CorvantiPellora::StorageLib
