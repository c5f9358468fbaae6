/*
 * Keeps the watched documents by key, each with its keeper, an index of its alarms by time and a
 * read number, and keeps the ignored alarm ids beside them. SetFiles rebuilds the whole map,
 * reading the list on several threads within a thread bound and an in-flight byte bound. FileSaved
 * and RemoveFile change one entry, matching links to a loaded file by device and inode. One mutex
 * covers all state, and callbacks fire only after it is released. The ignored set is pruned
 * against the alarms still present, and removed project ids wait for TakeRemovedProjects.
 */
#include "vigilor/alarms_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "common/vigilor_exception.h"
#include "keepers/in_flight_bound.h"
#include "storage/storage.h"
#include "vigilor/document_key.h"
#include "vigilor/internal/alarm_time_index.h"
#include "vigilor/internal/document_walk.h"

namespace CorvantiPellora::Tocsinet {

bool IsInTimeRange(std::int64_t time, std::int64_t start, std::int64_t end) {
  // Reversed or negative bounds mean that everything is due: start 100 and end 50 accept any time.
  return start > end || start < 0 || end < 0 || (start <= time && time <= end);
}

std::uint64_t EstimatedReadBytes(const std::filesystem::path& path) {
  try {
    // A load reads every entry but the attached files, each charged to its budget as
    // counted here.
    return StorageLib::Storage(path).ReadBytesOutside(L"cp_files");
  } catch (const std::exception&) {
    // Charging 0 admits the reader to the in-flight bound without any wait.
    return 0;
  }
}

AlarmsManager::AlarmsManager(const AlarmsManagerCallbacks& callbacks, BoundDocumentOpener openDocument,
                             DocumentLoading loading)
    : callbacks_(callbacks), openDocument_(std::move(openDocument)), loading_(std::move(loading)) {
  // All five callbacks and the opener are checked here, so the places that fire them never test
  // for empty.
  if (!callbacks_.filesReloaded || !callbacks_.fileAdded || !callbacks_.fileChanged || !callbacks_.fileRemoved ||
      !callbacks_.alarmIgnored || !openDocument_) {
    throw std::invalid_argument("AlarmsManager needs every callback and a document opener");
  }
}

AlarmsManager::AlarmsManager(const AlarmsManagerCallbacks& callbacks, DocumentOpener openDocument)
    : AlarmsManager(callbacks,
                    openDocument ? BoundDocumentOpener([openDocument = std::move(openDocument)](
                                                           const std::filesystem::path& path,
                                                           KeepersLib::ThreadBound&) { return openDocument(path); })
                                 : BoundDocumentOpener(),
                    DocumentLoading{.threads = 1, .starter = {}}) {}

AlarmsManager::~AlarmsManager() = default;

bool AlarmsManager::IsSmsAlarm(const FiredAlarm& alarm) {
  return IsTextedAlarm(alarm.type);
}

PathList AlarmsManager::GetFiles() {
  std::lock_guard guard(engineLock_);
  PathList files;
  for (const auto& [key, keeper] : documents_) {
    files.push_back(KeyPath(key));
  }
  return files;
}

bool AlarmsManager::HasFile(const std::filesystem::path& path) {
  const std::optional<std::wstring> key = TryMakeFileKey(path);
  if (!key) {
    return false;
  }
  std::lock_guard guard(engineLock_);
  return FindLoaded(path, *key).has_value();
}

std::map<std::wstring, std::uint64_t> AlarmsManager::GetDocumentReads() {
  std::lock_guard guard(engineLock_);
  std::map<std::wstring, std::uint64_t> reads;
  for (const auto& [key, document] : documents_) reads.emplace_hint(reads.end(), key, document.read);
  return reads;
}

std::optional<std::wstring> AlarmsManager::FindLoaded(const std::filesystem::path& path,
                                                      const std::wstring& key) const {
  // Fast path: the key itself is loaded, and no file-system call is made.
  if (documents_.count(key) != 0) return key;
  struct stat named {};
  // With nothing loaded, or a path that cannot be stat'ed (gone, no access), no link can match.
  if (documents_.empty() || ::stat(path.c_str(), &named) != 0) return std::nullopt;
  // Only for a key not loaded (a new document, or another name of a loaded one): one
  // look at each loaded file.
  for (const auto& [loadedKey, document] : documents_) {
    struct stat loaded {};
    // stat follows symbolic links, so a link and its target share device and inode; this costs one
    // stat per loaded document.
    if (::stat(KeyPath(loadedKey).c_str(), &loaded) == 0 && loaded.st_dev == named.st_dev &&
        loaded.st_ino == named.st_ino) {
      return loadedKey;
    }
  }
  return std::nullopt;
}

KeepersLib::ThreadBound AlarmsManager::MakeThreadBound() const {
  // A threads value of 0 takes the processor count anew at each call.
  return KeepersLib::ThreadBound(loading_.threads != 0 ? loading_.threads : KeepersLib::ThreadBound::ProcessorCount(),
                                 loading_.starter);
}

AlarmsManager::Document AlarmsManager::ReadDocument(const std::filesystem::path& path,
                                                    KeepersLib::ThreadBound& threads) const {
  Keeper keeper;
  try {
    keeper = openDocument_(path, threads);
  } catch (const std::exception&) {
    // An opener failure and a null keeper both become VigilorException(0), so callers see one kind
    // of failure. The index is built only from a keeper that was read.
    throw VigilorException(0);
  }
  if (!keeper) {
    throw VigilorException(0);
  }
  return Document{keeper, std::make_shared<const internal::AlarmTimeIndex>(*keeper)};
}

bool AlarmsManager::LoadFile(const std::filesystem::path& path, std::wstring& key) {
  std::optional<std::wstring> newKey = TryMakeFileKey(path);
  if (!newKey) {
    throw VigilorException(0);
  }
  KeepersLib::ThreadBound threads = MakeThreadBound();
  Document document = ReadDocument(path, threads);
  // The number is taken only after a successful read, because ReadDocument throws first; a failed
  // read consumes no number and leaves the map untouched.
  document.read = ++reads_;
  // A link to a loaded file takes that document's existing key, so the document is replaced rather
  // than watched twice.
  key = FindLoaded(path, *newKey).value_or(std::move(*newKey));
  auto [place, inserted] = documents_.try_emplace(key, document);
  if (!inserted) {
    place->second = std::move(document);
  }
  // Example: saving a path already loaded replaces its Document and returns true, which FileSaved
  // turns into fileChanged.
  return !inserted;
}

void AlarmsManager::SetFiles(const PathList& paths) {
  {
    std::lock_guard guard(engineLock_);
    // The map is emptied before reading; if a failure that is no std::exception is rethrown below,
    // the engine is left with no documents and filesReloaded does not fire.
    documents_.clear();
    // What each listed path gave; a path without a key is not read.
    struct Listed {
      const std::filesystem::path* path;
      std::optional<std::wstring> key;
      Document document;  // no keeper when it could not be read
    };
    std::vector<Listed> listed;
    listed.reserve(paths.size());
    // The key that first named each file: a later path of the same file (a link
    // saved by an older run) is left out.
    std::map<std::pair<dev_t, ino_t>, std::wstring> files;
    for (const std::filesystem::path& path : paths) {
      std::optional<std::wstring> key = TryMakeFileKey(path);
      if (!key) continue;
      struct stat named {};
      if (::stat(path.c_str(), &named) == 0) {
        const auto [first, inserted] = files.try_emplace({named.st_dev, named.st_ino}, *key);
        // A second path to the same file under a different key is skipped, while the same key
        // listed again is kept so that its later read wins. A path that cannot be stat'ed is not
        // deduplicated and is still read.
        if (!inserted && first->second != *key) continue;
      }
      listed.push_back(Listed{&path, std::move(key), Document()});
    }

    KeepersLib::ThreadBound threads = MakeThreadBound();
    KeepersLib::InFlightBound inFlight(loading_.inFlightBytes);
    // Written before any reader thread is started, so the readers see its final value.
    bool severalReaders = false;  // set before any reader starts
    // Each index is handed out exactly once; a thread stops at the first index past the end, so
    // extra increments are harmless.
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;  // a failure that is no std::exception, thrown on after the join
    // Every reading thread takes the next unread path until none is left; each
    // fills only its own path's slot. Each document waits until it fits beside those
    // being read: memory, not only processors, bounds how many are read at once.
    const std::function<void()> readListed = [&] {
      for (std::size_t index = next++; index < listed.size(); index = next++) {
        try {
          const std::filesystem::path& path = *listed[index].path;
          // The admission holds its bytes for the whole read. A lone reader is charged 0, so it
          // never waits and reads no directory.
          const KeepersLib::InFlightBound::Admission admitted(inFlight,
                                                              severalReaders ? EstimatedReadBytes(path) : 0);
          listed[index].document = ReadDocument(path, threads);
        } catch (const std::exception&) {
          // An unreadable document is left out; the others still load.
        } catch (...) {
          std::lock_guard failureGuard(failureLock);
          // Only the first failure that is no std::exception is kept.
          if (!failure) failure = std::current_exception();
        }
      }
    };
    {
      // This thread reads too; the others only while there are documents for them.
      const std::size_t wanted = listed.empty() ? 0 : std::min(listed.size(), threads.Limit()) - 1;
      const KeepersLib::ThreadBound::Permits permits(threads, wanted);
      // A reader alone has nothing to wait for.
      severalReaders = permits.Count() != 0;
      std::vector<std::thread> readers;
      readers.reserve(permits.Count());
      try {
        for (std::size_t started = 0; started < permits.Count(); ++started) {
          // A thread that fails to start only means fewer readers; the calling thread's loop still
          // takes every index that is left.
          readers.push_back(threads.Starter()(readListed));
        }
      } catch (...) {
        // Fewer threads read the same list.
      }
      readListed();
      // The readers are joined while the permits, declared before them, are still held.
      for (std::thread& reader : readers) reader.join();
    }
    if (failure) std::rethrow_exception(failure);

    // Kept in list order, so that a key listed twice keeps its last successful read.
    for (Listed& entry : listed) {
      if (!entry.document.keeper) continue;
      entry.document.read = ++reads_;
      documents_.insert_or_assign(std::move(*entry.key), std::move(entry.document));
    }
    PruneIgnored();
  }
  // Fired with the lock released, so the callback may call the engine again.
  callbacks_.filesReloaded();
}

void AlarmsManager::FileSaved(const std::filesystem::path& path) {
  std::wstring key;
  bool known = false;
  {
    std::lock_guard guard(engineLock_);
    // If LoadFile throws, the lock is released on unwinding, no callback fires, and the earlier
    // document stays.
    known = LoadFile(path, key);
    PruneIgnored();
  }
  if (known) {
    // The key may be the older key of a loaded document that names the same file.
    callbacks_.fileChanged(KeyPath(key));
  } else {
    callbacks_.fileAdded(KeyPath(key));
  }
}

void AlarmsManager::RemoveFile(const std::filesystem::path& path) {
  const std::optional<std::wstring> key = TryMakeFileKey(path);
  if (!key) {
    return;
  }
  Document released;  // let go of the document after the lock, not under it
  std::wstring removed;
  {
    std::lock_guard guard(engineLock_);
    const std::optional<std::wstring> loaded = FindLoaded(path, *key);
    if (!loaded) {
      return;
    }
    removed = *loaded;
    const auto place = documents_.find(removed);
    // Project ids are taken from the keeper before it leaves the map.
    RememberRemovedProjects(*place->second.keeper);
    released = std::move(place->second);
    documents_.erase(place);
  }
  // released is destroyed only when the function returns, after fileRemoved.
  callbacks_.fileRemoved(KeyPath(removed));
}

template <class Read>
bool AlarmsManager::WithLoadedDocument(const std::filesystem::path& path, const Read& read) {
  const std::optional<std::wstring> key = TryMakeFileKey(path);
  if (!key) {
    return false;
  }
  std::lock_guard guard(engineLock_);
  // The lookup here is by key only; a link whose key is not loaded finds nothing, unlike in
  // HasFile.
  const auto place = documents_.find(*key);
  if (place == documents_.end()) {
    return false;
  }
  read(*place->second.index, *place->second.keeper, *key);
  return true;
}

bool AlarmsManager::CollectAlarms(const std::filesystem::path& path, FiredAlarmList& out,
                                  const AlarmPredicate& predicate) {
  // The predicate runs under engineLock_.
  return WithLoadedDocument(path, [&](const internal::AlarmTimeIndex& index, KeepersLib::SolutionKeeper& keeper,
                                      const std::wstring& key) { index.Collect(keeper, key, predicate, out); });
}

bool AlarmsManager::CollectAlarmsInWindow(const std::filesystem::path& path, std::int64_t start, std::int64_t end,
                                          FiredAlarmList& out) {
  return WithLoadedDocument(path, [&](const internal::AlarmTimeIndex& index, KeepersLib::SolutionKeeper& keeper,
                                      const std::wstring& key) {
    index.CollectInWindow(keeper, key, start, end, out);
  });
}

bool AlarmsManager::CollectSmsAlarms(const std::filesystem::path& path, FiredAlarmList& out) {
  return WithLoadedDocument(path, [&](const internal::AlarmTimeIndex& index, KeepersLib::SolutionKeeper& keeper,
                                      const std::wstring& key) {
    index.Collect(keeper, key, &AlarmsManager::IsSmsAlarm, out);
    // Placeholders follow the SMS alarms, one per project of the document.
    internal::AppendProjectPlaceholders(keeper, out);
  });
}

bool AlarmsManager::IsIgnored(const AlarmId_t& id) {
  std::lock_guard guard(engineLock_);
  return ignoredAlarms_.count(id) != 0;
}

void AlarmsManager::SetIgnored(const AlarmId_t& id, bool ignored) {
  {
    std::lock_guard guard(engineLock_);
    // insert's flag or erase's count tells whether the set changed; with no change there is no
    // callback.
    const bool changed = ignored ? ignoredAlarms_.insert(id).second : ignoredAlarms_.erase(id) != 0;
    if (!changed) {
      return;
    }
  }
  callbacks_.alarmIgnored(id, ignored);
}

AlarmIdSet AlarmsManager::GetIgnoredAlarms() {
  std::lock_guard guard(engineLock_);
  return ignoredAlarms_;
}

void AlarmsManager::SetIgnoredAlarms(const AlarmIdSet& ids) {
  std::lock_guard guard(engineLock_);
  // Skips assignment when ids is the member itself.
  if (&ids != &ignoredAlarms_) {
    ignoredAlarms_ = ids;
  }
}

void AlarmsManager::RememberRemovedProjects(KeepersLib::SolutionKeeper& keeper) {
  FiredAlarmList placeholders;
  internal::AppendProjectPlaceholders(keeper, placeholders);
  for (FiredAlarm& placeholder : placeholders) {
    removedProjects_.insert(std::move(placeholder.id.proj_id));
  }
}

std::set<std::wstring> AlarmsManager::TakeRemovedProjects() {
  std::lock_guard guard(engineLock_);
  std::set<std::wstring> removed = std::move(removedProjects_);
  // The moved-from set is cleared, so its state is known to be empty.
  removedProjects_.clear();
  if (removed.empty()) {
    return removed;
  }
  // A document added again, or a copy of the removed one, still has these projects:
  // clearing them at the service would take away alarms that are watched.
  FiredAlarmList watched;
  for (const auto& [key, document] : documents_) {
    internal::AppendProjectPlaceholders(*document.keeper, watched);
  }
  for (const FiredAlarm& placeholder : watched) {
    removed.erase(placeholder.id.proj_id);
  }
  return removed;
}

void AlarmsManager::PruneIgnored() {
  // With nothing ignored, the early return skips collecting every alarm of every document.
  if (ignoredAlarms_.empty()) {
    return;
  }
  FiredAlarmList all;
  for (const auto& [key, document] : documents_) {
    // An empty predicate collects every alarm of the document.
    document.index->Collect(*document.keeper, key, AlarmPredicate(), all);
  }
  AlarmIdSet present;
  for (FiredAlarm& alarm : all) {
    present.insert(std::move(alarm.id));
  }
  for (auto place = ignoredAlarms_.begin(); place != ignoredAlarms_.end();) {
    // Ignored ids whose alarm no loaded document holds are erased: with {A, B} ignored and only A
    // present, B goes.
    place = present.count(*place) != 0 ? std::next(place) : ignoredAlarms_.erase(place);
  }
}

}  // namespace CorvantiPellora::Tocsinet
