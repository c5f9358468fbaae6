#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Boost 1.74's list.hpp uses this header without including it.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/project_private_context.h"
#include "keepers/internal/archive_helpers.h"
#include "keepers/task_keeper.h"
#include "storage/read_budget.h"

namespace CorvantiPellora::KeepersLib {

// One project of a loaded document with its top-level tasks. Filled once while the
// document is read, read-only afterwards; getters take the project's recursive lock
// and return copies. Lock order: the solution, then a project, then its tasks.
class ProjectKeeper {
 public:
  static constexpr unsigned int kClassVersion = 4;

  ProjectKeeper();
  ProjectKeeper(const ProjectKeeper&) = delete;
  ProjectKeeper& operator=(const ProjectKeeper&) = delete;
  virtual ~ProjectKeeper();

  CPCommon::Guid GetId() const;
  TaskKeeper::Subtasks GetSubtasks() const;

  // TaskKeeper::ConvertNotesToRtf on every task, in list order.
  void ConvertNotesToRtf(StorageLib::ReadBudget& budget);

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "ProjectKeeper");
    archive& make_nvp("context", context);
    archive& make_nvp("subtasks", subtasks);
    if (version >= 2) archive& make_nvp("properties", properties);
    internal::SerializeThoughtpads(archive, version, thoghtpads);
  }

 private:
  friend class SolutionKeeper;

  mutable std::recursive_mutex lock_;
  TaskKeeper::Subtasks subtasks;
  CPCoreLib::ProjectPrivateContext context;
  std::map<std::wstring, std::wstring> properties;
  internal::Thoughtpads thoghtpads;
};

}  // namespace CorvantiPellora::KeepersLib

BOOST_CLASS_VERSION(CorvantiPellora::KeepersLib::ProjectKeeper, 4)
