#include "keepers/solution_keeper.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "corelib/document_archive.h"
#include "keepers/serialize_exception.h"
#include "storage/storage_exception.h"

namespace CorvantiPellora::KeepersLib {
namespace {

std::wstring ProjectEntryName(const CPCommon::Guid& guid) { return CPCommon::GuidToString(guid) + L".xml"; }

std::wstring NotesEntryName(const CPCommon::Guid& guid) { return L"notes\\" + CPCommon::GuidToString(guid); }

// Reads one archive entry into object from the element rootName. The container's
// failures and VersionException pass unchanged; any other failure of the read is
// SerializeException.
template <class T>
void ReadArchiveEntry(const std::wstring& entry, T& object, const char* rootName,
                      StorageLib::IStorageManager& manager, StorageLib::ReadBudget& budget) {
  std::vector<char> bytes;
  manager.ReadFile(bytes, entry, budget);
  try {
    CPCoreLib::ReadDocumentEntry(std::move(bytes), rootName, object);
  } catch (const VersionException&) {
    throw;
  } catch (const std::exception&) {
    throw SerializeException();
  }
}

// Joins every started thread however the scope is left.
class JoinAll {
 public:
  explicit JoinAll(std::vector<std::thread>& threads) : threads_(threads) {}
  JoinAll(const JoinAll&) = delete;
  JoinAll& operator=(const JoinAll&) = delete;
  ~JoinAll() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::vector<std::thread>& threads_;
};

}  // namespace

// Hands the projects out to the threads that read them, one at a time in list
// order, and holds the reading of notes back until every project has been read:
// the notes are read only for a document whose projects all loaded, and every
// project entry is charged to the budget before any notes entry, as when the notes
// were read after the join. A thread asks for its next project only once it has
// read the last one, so a thread waits for the others only when no project is left
// to hand out, whatever the number of threads.
class SolutionKeeper::ProjectReads {
 public:
  explicit ProjectReads(std::size_t count) : count_(count), pending_(count) {}

  // The next project to read; none when every project was handed out, or the load
  // was abandoned.
  std::optional<std::size_t> Next() {
    std::lock_guard guard(lock_);
    if (next_ == count_) return std::nullopt;
    return next_++;
  }

  // A handed-out project has been read, or has failed.
  void Ended(bool loaded) {
    std::lock_guard guard(lock_);
    --pending_;
    allLoaded_ = allLoaded_ && loaded;
    if (pending_ == 0) allEnded_.notify_all();
  }

  // The projects not handed out yet will not be read, and the document reads no
  // notes.
  void Abandon() {
    std::lock_guard guard(lock_);
    pending_ -= count_ - next_;
    next_ = count_;
    allLoaded_ = false;
    if (pending_ == 0) allEnded_.notify_all();
  }

  bool AllLoaded() {
    std::unique_lock guard(lock_);
    allEnded_.wait(guard, [this] { return pending_ == 0; });
    return allLoaded_;
  }

  // The next project whose notes to read, once every project loaded.
  std::optional<std::size_t> NextNotes() {
    std::lock_guard guard(lock_);
    if (nextNotes_ == count_) return std::nullopt;
    return nextNotes_++;
  }

  // A failure outside any one project's read (a lock that could not be taken).
  void Fail(std::exception_ptr failure) {
    std::lock_guard guard(lock_);
    if (!failure_) failure_ = std::move(failure);
  }

  std::exception_ptr Failure() {
    std::lock_guard guard(lock_);
    return failure_;
  }

 private:
  std::mutex lock_;
  std::condition_variable allEnded_;
  const std::size_t count_;
  std::size_t next_ = 0;
  std::size_t nextNotes_ = 0;
  std::size_t pending_;
  bool allLoaded_ = true;
  std::exception_ptr failure_;
};

SolutionKeeper::SolutionKeeper() : SolutionKeeper(WorkerStarter()) {}

SolutionKeeper::SolutionKeeper(WorkerStarter starter, std::uint64_t budgetFloorBytes)
    : starter_(starter ? std::move(starter)
                       : [](std::function<void()> body) { return std::thread(std::move(body)); }),
      budgetFloorBytes_(budgetFloorBytes) {}

SolutionKeeper::~SolutionKeeper() = default;

void SolutionKeeper::Load(const std::shared_ptr<StorageLib::IStorageManager>& manager) {
  LoadOn(manager, nullptr);
}

void SolutionKeeper::Load(const std::shared_ptr<StorageLib::IStorageManager>& manager, ThreadBound& threads) {
  LoadOn(manager, &threads);
}

void SolutionKeeper::LoadOn(const std::shared_ptr<StorageLib::IStorageManager>& manager, ThreadBound* bound) {
  std::lock_guard guard(lock_);
  // Every entry is read from one opening of the container, not one per entry.
  const std::shared_ptr<void> keepOpen = manager->KeepOpenForReading();
  const auto budget = std::make_shared<StorageLib::ReadBudget>(
      StorageLib::ReadBudget::LimitFor(manager->ContainerFileSize(), budgetFloorBytes_));
  ReadArchiveEntry(L"Solution.xml", *this, "solution", *manager, *budget);

  // Each project's slots are filled only by the thread that read it; the loading
  // thread looks at them after the join.
  const std::size_t count = projects_to_name.size();
  std::vector<std::wstring> entries;
  entries.reserve(count);
  for (const auto& [projectId, name] : projects_to_name) entries.push_back(ProjectEntryName(projectId));
  std::vector<std::shared_ptr<ProjectKeeper>> loaded(count);
  std::vector<std::exception_ptr> failures(count);
  std::vector<std::exception_ptr> notesFailures(count);
  // Documents of version 0 and 1 keep the notes inside the task archives.
  const bool notesEntries = version > 1;
  const auto projectReads = std::make_shared<ProjectReads>(count);
  LoadProjCtx context{manager, std::wstring(), "project", budget, projectReads, notesEntries};
  const auto readProjects = [&] { ReadProjects(context, entries, loaded, failures, notesFailures); };

  // Without a bound every project has a thread of its own; within one, the loading
  // thread reads too, beside as many threads as the bound has free.
  const std::size_t wanted = bound == nullptr ? count : (count == 0 ? 0 : count - 1);
  std::optional<ThreadBound::Permits> permits;
  if (bound != nullptr) permits.emplace(*bound, wanted);
  const std::size_t threads = bound == nullptr ? wanted : permits->Count();
  const WorkerStarter& starter = bound == nullptr ? starter_ : bound->Starter();
  {
    std::vector<std::thread> workers;
    workers.reserve(threads);
    const JoinAll joinAll(workers);
    for (std::size_t started = 0; started < threads; ++started) {
      try {
        workers.push_back(starter(readProjects));
      } catch (...) {
        // The projects that will not be read must not hold the others back.
        projectReads->Abandon();
        throw;
      }
    }
    if (bound != nullptr && count != 0) readProjects();
  }
  if (const std::exception_ptr failure = projectReads->Failure()) std::rethrow_exception(failure);
  // With a failed project no notes were read; it decides.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (const std::exception_ptr& failure : notesFailures) {
    if (failure) std::rethrow_exception(failure);
  }
  projects_.assign(loaded.begin(), loaded.end());
  if (!notesEntries) ConvertNotesToRtf(*budget);
}

void SolutionKeeper::ReadProjects(const LoadProjCtx& shared, const std::vector<std::wstring>& entries,
                                  std::vector<std::shared_ptr<ProjectKeeper>>& loaded,
                                  std::vector<std::exception_ptr>& failures,
                                  std::vector<std::exception_ptr>& notesFailures) {
  // Nothing leaves a worker thread; Load throws what failed after the join.
  ProjectReads& reads = *shared.projectReads;
  try {
    while (const std::optional<std::size_t> index = reads.Next()) {
      bool read = false;
      try {
        LoadProjCtx context = shared;
        context.entry = entries[*index];
        ReadProject(context, loaded[*index]);
        read = true;
      } catch (...) {
        failures[*index] = std::current_exception();
      }
      reads.Ended(read);
    }
    if (!shared.notesEntries || !reads.AllLoaded()) return;
    // Every project loaded; their notes are handed out the same way.
    while (const std::optional<std::size_t> index = reads.NextNotes()) {
      try {
        LoadTasksNotes(loaded[*index]->GetSubtasks(), *shared.manager, *shared.budget);
      } catch (...) {
        notesFailures[*index] = std::current_exception();
      }
    }
  } catch (...) {
    reads.Fail(std::current_exception());
  }
}

std::list<std::shared_ptr<ProjectKeeper>> SolutionKeeper::GetProjects() const {
  std::lock_guard guard(lock_);
  return projects_;
}

CPCoreLib::AddressBookData SolutionKeeper::GetAddressBook() const {
  std::lock_guard guard(lock_);
  return address_book;
}

void SolutionKeeper::ReadProject(const LoadProjCtx& context, std::shared_ptr<ProjectKeeper>& read) {
  ReadArchiveEntry(context.entry, read, context.rootName.c_str(), *context.manager, *context.budget);
  if (!read) throw SerializeException();

  // The walks after the load recurse through the subtasks; make sure they form a
  // tree of bounded depth, whatever the archive let through. No other thread knows
  // these keepers yet, so no lock is taken.
  std::unordered_set<const TaskKeeper*> seen;
  struct Level {
    const TaskKeeper::Subtasks* tasks;
    TaskKeeper::Subtasks::const_iterator next;
  };
  std::vector<Level> path{{&read->subtasks, read->subtasks.begin()}};
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next == level.tasks->end()) {
      path.pop_back();
      continue;
    }
    const TaskKeeper* task = (level.next++)->get();
    if (task == nullptr || !seen.insert(task).second) throw SerializeException();
    if (!task->subtasks.empty()) {
      if (path.size() >= internal::kMaxTaskDepth) throw SerializeException();
      path.push_back({&task->subtasks, task->subtasks.begin()});
    }
  }
}

void SolutionKeeper::LoadTasksNotes(const TaskKeeper::Subtasks& tasks, StorageLib::IStorageManager& manager,
                                    StorageLib::ReadBudget& budget) {
  for (const auto& task : tasks) {
    const CPCommon::Guid id = task->GetId();
    task->ApplyToNotes([&](std::string& notes) { LoadNotes(notes, manager, id, budget); });
    LoadTasksNotes(task->GetSubtasks(), manager, budget);
  }
}

void SolutionKeeper::LoadNotes(std::string& notes, StorageLib::IStorageManager& manager,
                               const CPCommon::Guid& taskId, StorageLib::ReadBudget& budget) {
  // The marker of a task without notes; such a task has no entry to read.
  if (notes == "empty_notes") {
    notes.clear();
    return;
  }
  try {
    std::vector<char> bytes;
    manager.ReadFile(bytes, NotesEntryName(taskId), budget);
    notes.assign(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    // A missing or unreadable entry leaves the text that the task's archive held; a
    // document over budget is refused whole, also when another project's thread
    // spent the budget while this entry failed for its own reason.
    if (budget.Spent()) throw StorageLib::StorageException(StorageLib::StorageException::kExtractFailed);
  }
}

void SolutionKeeper::ConvertNotesToRtf(StorageLib::ReadBudget& budget) {
  std::lock_guard guard(lock_);
  for (const auto& project : projects_) project->ConvertNotesToRtf(budget);
}

}  // namespace CorvantiPellora::KeepersLib
