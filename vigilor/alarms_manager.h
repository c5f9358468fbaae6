#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "keepers/thread_bound.h"
#include "vigilor/alarm_id.h"
#include "vigilor/document_opener.h"
#include "vigilor/fired_alarm.h"

namespace CorvantiPellora::KeepersLib {
class SolutionKeeper;
}

namespace CorvantiPellora::Tocsinet {
namespace internal {
class AlarmTimeIndex;
}

using PathList = std::list<std::filesystem::path>;
using AlarmIdSet = std::set<AlarmId_t>;
// Runs with the engine's lock held: it must not call the engine.
using AlarmPredicate = std::function<bool(const FiredAlarm&)>;

// What the engine reports. Paths are document keys as path objects (KeyPath). Fill it
// with designated initializers so that every callback is bound by its name.
struct AlarmsManagerCallbacks {
  std::function<void()> filesReloaded;
  std::function<void(const std::filesystem::path&)> fileAdded;
  std::function<void(const std::filesystem::path&)> fileChanged;
  std::function<void(const std::filesystem::path&)> fileRemoved;
  std::function<void(const AlarmId_t&, bool ignored)> alarmIgnored;
};

// How SetFiles reads its list: on at most threads threads at once in all, the
// calling thread and every document's project threads included (0: as many as the
// calling thread may run on, ThreadBound::ProcessorCount, at each call); starter
// starts the others (empty: std::thread). Tests give their own to count threads.
//
// The documents read at once hold together at most inFlightBytes (0:
// InFlightBound::kDefaultLimitBytes), each counted as EstimatedReadBytes; a document
// over the limit is read alone. Tests lower it to reach it with small
// documents.
struct DocumentLoading {
  std::size_t threads = 0;
  KeepersLib::ThreadBound::WorkerStarter starter;
  std::uint64_t inFlightBytes = 0;
};

// The bytes that reading the document at path takes in, by its container's directory
// (nothing of an entry is read): for every entry but the attached files, the larger of
// its declared (uncompressed) and its stored size, so that a directory that
// understates an entry still counts the stored bytes that the read holds.
// 0 when the directory cannot be read; the read then fails on its own.
std::uint64_t EstimatedReadBytes(const std::filesystem::path& path);

// True when start > end, start < 0, end < 0, or start <= time <= end.
bool IsInTimeRange(std::int64_t time, std::int64_t start, std::int64_t end);

// Vigilor's alarm engine: the watched documents, each read whole, and the alarms the
// user marked as ignored.
//
// Documents are kept under their keys (MakeFileKey). A path without a key (its bytes
// are not UTF-8) is refused where it would enter, before anything is read, and can
// name no loaded document; see document_key.h for why it is not carried as bytes.
// A path whose key is not loaded but that names the file of a loaded document (the
// same device and inode: a link to it, a hard link) is that document for HasFile,
// FileSaved and RemoveFile, and SetFiles keeps one of the paths that name one file:
// one document is never watched twice. Its key stays the one it was loaded under.
//
// Thread safety: every operation may be called from any thread. One plain lock
// guards the documents and the ignored set for an operation's whole work, document
// reading (and the building of its index by alarm time) included, also while
// SetFiles reads on several threads; callbacks run after it was released, on the
// calling thread. A callback may call the engine again.
class AlarmsManager {
 public:
  // Subtask levels below a project that a walk descends into: as many as the
  // document loader accepts, so that no alarm of a loaded document is left out.
  // Deeper tasks contribute no alarms.
  static constexpr int kMaxTaskDepth = 256;

  // The program's engine: documents are read with OpenDocumentWithin, the list of
  // SetFiles in parallel as loading says. Throws std::invalid_argument when a
  // callback or the opener is empty.
  explicit AlarmsManager(const AlarmsManagerCallbacks& callbacks, BoundDocumentOpener openDocument = OpenDocumentWithin,
                         DocumentLoading loading = DocumentLoading());
  // With an opener that need not be thread-safe: it is called one document at a
  // time, SetFiles's list read in order on the calling thread.
  AlarmsManager(const AlarmsManagerCallbacks& callbacks, DocumentOpener openDocument);
  AlarmsManager(const AlarmsManager&) = delete;
  AlarmsManager& operator=(const AlarmsManager&) = delete;
  ~AlarmsManager();

  // One path per loaded document, built from its key, in key order.
  PathList GetFiles();
  bool HasFile(const std::filesystem::path& path);
  // Each loaded document's key with the number of its last read: the numbers grow
  // with every read of any document, so a document read again (or another under the
  // same key) has a new one.
  std::map<std::wstring, std::uint64_t> GetDocumentReads();

  // Replaces every document by the listed ones; a document that cannot be read, or
  // whose path has no key, is left out. The documents are read at the same time on
  // the threads and within the bytes that the engine's DocumentLoading allows (a
  // reader waits until its document fits), and kept as if read one by one in list
  // order: a key listed twice keeps its last successful read, and of two paths that
  // name one file only the first listed is read. Drops
  // ignored ids whose alarm is gone, then filesReloaded. No other operation sees the
  // list before it is whole.
  void SetFiles(const PathList& paths);

  // Reads the document (again), prunes the ignored set, then fileChanged when the key
  // (or a loaded document of the same file, whose key it keeps) was loaded before,
  // else fileAdded. A document that cannot be read throws
  // VigilorException (code 0), keeps what was loaded under the key and fires nothing;
  // so does a path that has no key, which is refused before it is opened. The
  // document's project threads stay within the bound that SetFiles keeps.
  void FileSaved(const std::filesystem::path& path);

  // Forgets the document; fileRemoved only when it was loaded. The ignored set is
  // not pruned; the document's project ids are kept for TakeRemovedProjects.
  void RemoveFile(const std::filesystem::path& path);

  // Appends every alarm of the document that predicate accepts (all when it is
  // empty), depth first over the tasks: a task's own alarms, then its subtasks'.
  // False, appending nothing, when the document is not loaded.
  bool CollectAlarms(const std::filesystem::path& path, FiredAlarmList& out, const AlarmPredicate& predicate);

  // Appends the document's alarms for which IsInTimeRange(alarm.time, start, end)
  // holds (every alarm when start > end, start < 0 or end < 0), by ascending time;
  // alarms of equal time in CollectAlarms's order. Looks the window up in an index
  // built when the document was read, so alarms outside it cost nothing. False,
  // appending nothing, when the document is not loaded.
  bool CollectAlarmsInWindow(const std::filesystem::path& path, std::int64_t start, std::int64_t end,
                             FiredAlarmList& out);

  // The document's SMS alarms, then one placeholder per project (a FiredAlarm whose
  // only non-empty field is id.proj_id), so that the SMS side also reaches projects
  // without SMS alarms. False when the document is not loaded.
  bool CollectSmsAlarms(const std::filesystem::path& path, FiredAlarmList& out);

  bool IsIgnored(const AlarmId_t& id);
  // alarmIgnored only when the set changed.
  void SetIgnored(const AlarmId_t& id, bool ignored);
  AlarmIdSet GetIgnoredAlarms();
  // No prune and no callback: the documents are loaded after it.
  void SetIgnoredAlarms(const AlarmIdSet& ids);

  // Kinds 2 and 3.
  static bool IsSmsAlarm(const FiredAlarm& alarm);

  // The project ids of the documents that RemoveFile let go since the last call, so
  // that the SMS side can clear their alarms at the service. Each id is handed out
  // once; an id that a loaded document holds (again) is dropped, not handed out.
  std::set<std::wstring> TakeRemovedProjects();

 private:
  using Keeper = std::shared_ptr<KeepersLib::SolutionKeeper>;
  // A loaded document and its alarms by time, built and dropped together.
  struct Document {
    Keeper keeper;
    std::shared_ptr<const internal::AlarmTimeIndex> index;
    std::uint64_t read = 0;  // see GetDocumentReads
  };

  // With engineLock_ held: the key of the loaded document that path names, by its
  // key or else by its file (device and inode, links followed), or nothing.
  std::optional<std::wstring> FindLoaded(const std::filesystem::path& path, const std::wstring& key) const;

  // Calls read(index, keeper, key) under engineLock_ when the path names a loaded
  // document; false otherwise.
  template <class Read>
  bool WithLoadedDocument(const std::filesystem::path& path, const Read& read);

  // With engineLock_ held; true when the key was loaded before. Throws
  // VigilorException (code 0) when the path has no key or the document cannot be read.
  bool LoadFile(const std::filesystem::path& path, std::wstring& key);
  // Reads one document and builds its index; takes no engine lock, so the threads
  // of SetFiles run it side by side. Throws VigilorException (code 0) when the
  // document cannot be read.
  Document ReadDocument(const std::filesystem::path& path, KeepersLib::ThreadBound& threads) const;
  KeepersLib::ThreadBound MakeThreadBound() const;
  void PruneIgnored();
  // With engineLock_ held.
  void RememberRemovedProjects(KeepersLib::SolutionKeeper& keeper);

  std::mutex engineLock_;
  const AlarmsManagerCallbacks callbacks_;
  const BoundDocumentOpener openDocument_;
  const DocumentLoading loading_;
  AlarmIdSet ignoredAlarms_;
  std::map<std::wstring, Document> documents_;
  std::uint64_t reads_ = 0;
  std::set<std::wstring> removedProjects_;
};

}  // namespace CorvantiPellora::Tocsinet
