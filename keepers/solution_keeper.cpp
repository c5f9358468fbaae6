#include "keepers/solution_keeper.h"

#include <exception>
#include <unordered_set>

#include "corelib/document_archive.h"
#include "keepers/serialize_exception.h"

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
    CPCoreLib::ReadDocumentEntry(bytes, rootName, object);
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

SolutionKeeper::SolutionKeeper() : SolutionKeeper(WorkerStarter()) {}

SolutionKeeper::SolutionKeeper(WorkerStarter starter, std::uint64_t budgetFloorBytes)
    : starter_(starter ? std::move(starter)
                       : [](std::function<void()> body) { return std::thread(std::move(body)); }),
      budgetFloorBytes_(budgetFloorBytes) {}

SolutionKeeper::~SolutionKeeper() = default;

void SolutionKeeper::Load(const std::shared_ptr<StorageLib::IStorageManager>& manager) {
  std::lock_guard guard(lock_);
  // Every entry is read from one opening of the container, not one per entry.
  const std::shared_ptr<void> keepOpen = manager->KeepOpenForReading();
  const auto budget = std::make_shared<StorageLib::ReadBudget>(
      StorageLib::ReadBudget::LimitFor(manager->ContainerFileSize(), budgetFloorBytes_));
  ReadArchiveEntry(L"Solution.xml", *this, "solution", *manager, *budget);

  // Each thread fills only its own slots; the loading thread looks at them after the
  // join.
  const std::size_t count = projects_to_name.size();
  std::vector<std::shared_ptr<ProjectKeeper>> loaded(count);
  std::vector<std::exception_ptr> failures(count);
  {
    std::vector<std::thread> workers;
    workers.reserve(count);
    const JoinAll joinAll(workers);
    std::size_t index = 0;
    for (const auto& [projectId, name] : projects_to_name) {
      LoadProjCtx context{manager, ProjectEntryName(projectId), "project", budget};
      std::shared_ptr<ProjectKeeper>& project = loaded[index];
      std::exception_ptr& failure = failures[index];
      workers.push_back(starter_([context = std::move(context), &project, &failure] {
        try {
          LoadProject(context, project);
        } catch (...) {
          // Nothing leaves a worker thread; Load throws it after the join.
          failure = std::current_exception();
        }
      }));
      ++index;
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  projects_.assign(loaded.begin(), loaded.end());
  PostLoad(manager, *budget);
}

std::list<std::shared_ptr<ProjectKeeper>> SolutionKeeper::GetProjects() const {
  std::lock_guard guard(lock_);
  return projects_;
}

CPCoreLib::AddressBookData SolutionKeeper::GetAddressBook() const {
  std::lock_guard guard(lock_);
  return address_book;
}

void SolutionKeeper::LoadProject(const LoadProjCtx& context, std::shared_ptr<ProjectKeeper>& project) {
  std::shared_ptr<ProjectKeeper> read;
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
  project = std::move(read);
}

void SolutionKeeper::PostLoad(const std::shared_ptr<StorageLib::IStorageManager>& manager,
                              StorageLib::ReadBudget& budget) {
  if (version > 1) {
    for (const auto& project : projects_) LoadTasksNotes(project->GetSubtasks(), manager, budget);
  } else {
    // Documents of version 0 and 1 keep the notes inside the task archives.
    ConvertNotesToRtf(budget);
  }
}

void SolutionKeeper::LoadTasksNotes(const TaskKeeper::Subtasks& tasks,
                                    const std::shared_ptr<StorageLib::IStorageManager>& manager,
                                    StorageLib::ReadBudget& budget) {
  for (const auto& task : tasks) {
    const CPCommon::Guid id = task->GetId();
    task->ApplyToNotes([&](std::string& notes) { LoadNotes(notes, *manager, id, budget); });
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
    // document over budget is refused whole.
    if (budget.Spent()) throw;
  }
}

void SolutionKeeper::ConvertNotesToRtf(StorageLib::ReadBudget& budget) {
  std::lock_guard guard(lock_);
  for (const auto& project : projects_) project->ConvertNotesToRtf(budget);
}

}  // namespace CorvantiPellora::KeepersLib
