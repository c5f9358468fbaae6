#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Boost 1.74's list.hpp uses this header without including it.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/address_book_data.h"
#include "corelib/calendar_context.h"
#include "corelib/filter_context.h"
#include "corelib/link_context.h"
#include "corelib/multi_view_section_context.h"
#include "corelib/multi_view_stack_color.h"
#include "corelib/project_version_context.h"
#include "corelib/record_types.h"
#include "corelib/tag.h"
#include "corelib/task_resource.h"
#include "keepers/project_keeper.h"
#include "keepers/thread_bound.h"
#include "keepers/version_exception.h"
#include "storage/istorage_manager.h"
#include "storage/read_budget.h"

namespace CorvantiPellora::KeepersLib {

// One loaded host document: its solution-wide lists, its address book and its
// projects. Load reads it once; afterwards it is only read, from any thread,
// through getters that take its recursive lock and return copies (the project and
// task keepers themselves are shared). No reader may see a keeper before Load has
// returned. Lock order: the solution, its projects, their tasks, then the
// attached-file manager.
class SolutionKeeper {
 public:
  static constexpr unsigned int kClassVersion = 3;
  static constexpr std::int32_t kNewestVersion = 3;

  // Starts one project thread running body. Tests put their own in place of
  // std::thread to see how Load copes when a thread cannot be started.
  using WorkerStarter = ThreadBound::WorkerStarter;

  SolutionKeeper();
  // budgetFloorBytes is the floor of each load's budget (see Load); tests lower it to
  // reach the bound with small documents.
  explicit SolutionKeeper(WorkerStarter starter,
                          std::uint64_t budgetFloorBytes = StorageLib::ReadBudget::kFloorBytes);
  SolutionKeeper(const SolutionKeeper&) = delete;
  SolutionKeeper& operator=(const SolutionKeeper&) = delete;
  virtual ~SolutionKeeper();

  // Reads the whole document through manager, which is already connected to the
  // document's container: "Solution.xml" on this thread, then the project entries on
  // one thread per project (all started at once with the keeper's starter, each
  // taking the next project not yet read, all joined before Load returns or throws),
  // and the notes of every task on those threads once every project has been read.
  //
  // Everything the load reads (the bytes of every entry and the notes that documents
  // of version 0 and 1 decode) comes out of one budget: the larger of the floor and
  // 100 times the document file's size. An entry is charged its declared size before
  // any of it is read, so a document over budget is refused at once, with
  // StorageException code 2, also when the entry over budget is a notes entry.
  //
  // Throws the container's StorageException when an entry cannot be read (code 1:
  // missing), SerializeException when an archive cannot be parsed or holds a chain
  // of subtasks deeper than the reader accepts, VersionException when the document
  // is newer than the reader. When projects fail, the first failed project in list
  // order decides what is thrown, and no notes are read. A thread that cannot be
  // started throws its std::system_error. After a failure the keeper is partly
  // filled; discard it.
  void Load(const std::shared_ptr<StorageLib::IStorageManager>& manager);

  // As Load above, with the same results and failures, but on the threads that
  // threads grants: this thread (which holds a permit of threads already) reads
  // projects too, beside at most one thread per further project, started with the
  // bound's starter only while the bound has permits free. With none free, this
  // thread reads the whole document. threads must outlive the call.
  void Load(const std::shared_ptr<StorageLib::IStorageManager>& manager, ThreadBound& threads);

  // The loaded projects, in the document's order.
  std::list<std::shared_ptr<ProjectKeeper>> GetProjects() const;
  CPCoreLib::AddressBookData GetAddressBook() const;

  // Class versions 0 and 1 have no "version" (the document's version is the class
  // version) and no address book; class version 2 has no address book.
  template <class Archive>
  void serialize(Archive& archive, unsigned int classVersion) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(classVersion, kClassVersion, "SolutionKeeper");
    archive& make_nvp("projects_to_name", projects_to_name);
    archive& make_nvp("projects_versions", projects_versions);
    archive& make_nvp("task_links", task_links);
    archive& make_nvp("resources", resources);
    archive& make_nvp("calendar", calendar);
    archive& make_nvp("properties", properties);
    archive& make_nvp("tags", tags);
    archive& make_nvp("filters", filters);
    archive& make_nvp("multiview_sections", multiview_sections);
    archive& make_nvp("multiview_colors", multiview_colors);
    if (classVersion < 2) {
      version = static_cast<std::int32_t>(classVersion);
      return;
    }
    version = kNewestVersion;
    archive& make_nvp("version", version);
    if (version > kNewestVersion) throw VersionException(0);
    if (classVersion >= 3) archive& make_nvp("address_book", address_book);
  }

 private:
  class ProjectReads;

  // What one project thread receives, by value.
  struct LoadProjCtx {
    std::shared_ptr<StorageLib::IStorageManager> manager;
    std::wstring entry;
    std::string rootName;
    // The budget of the whole load, shared by all of its threads.
    std::shared_ptr<StorageLib::ReadBudget> budget;
    std::shared_ptr<ProjectReads> projectReads;
    bool notesEntries;  // the notes are entries of their own (version 2 on)
  };

  // Loads on threads of bound, or one thread per project without one.
  void LoadOn(const std::shared_ptr<StorageLib::IStorageManager>& manager, ThreadBound* bound);
  // The body of every thread of a load: reads the projects that shared's
  // ProjectReads hands out, then, when every project loaded, the notes of those it
  // hands out next. Failures go to the project's slot.
  static void ReadProjects(const LoadProjCtx& shared, const std::vector<std::wstring>& entries,
                           std::vector<std::shared_ptr<ProjectKeeper>>& loaded,
                           std::vector<std::exception_ptr>& failures,
                           std::vector<std::exception_ptr>& notesFailures);
  // The project's entry, with the check of its tasks' tree.
  static void ReadProject(const LoadProjCtx& context, std::shared_ptr<ProjectKeeper>& read);
  static void LoadTasksNotes(const TaskKeeper::Subtasks& tasks, StorageLib::IStorageManager& manager,
                             StorageLib::ReadBudget& budget);
  static void LoadNotes(std::string& notes, StorageLib::IStorageManager& manager,
                        const CPCommon::Guid& taskId, StorageLib::ReadBudget& budget);
  void ConvertNotesToRtf(StorageLib::ReadBudget& budget);

  mutable std::recursive_mutex lock_;
  const WorkerStarter starter_;
  const std::uint64_t budgetFloorBytes_;
  std::int32_t version = kNewestVersion;
  std::list<std::shared_ptr<ProjectKeeper>> projects_;
  CPCoreLib::GuidKeyedList<std::wstring> projects_to_name;
  CPCoreLib::GuidKeyedList<CPCoreLib::LinkContext> task_links;
  CPCoreLib::GuidKeyedList<std::list<CPCoreLib::ProjectVersionContext>> projects_versions;
  CPCoreLib::GuidKeyedList<CPCoreLib::TaskResource> resources;
  CPCoreLib::GuidKeyedList<CPCoreLib::CalendarContext> calendar;
  std::map<std::wstring, std::wstring> properties;
  CPCoreLib::GuidKeyedList<CPCoreLib::Tag> tags;
  CPCoreLib::GuidKeyedList<CPCoreLib::FilterContext> filters;
  CPCoreLib::GuidKeyedList<CPCoreLib::MultiView::SectionContext> multiview_sections;
  std::vector<CPCoreLib::MultiView::StackColor> multiview_colors;
  CPCoreLib::AddressBookData address_book;
};

}  // namespace CorvantiPellora::KeepersLib

BOOST_CLASS_VERSION(CorvantiPellora::KeepersLib::SolutionKeeper, 3)
