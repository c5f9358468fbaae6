#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// Boost 1.74's list.hpp uses this header without including it.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/attachment_context.h"
#include "corelib/guid_serialization.h"
#include "corelib/record_types.h"
#include "corelib/task_alarm.h"
#include "corelib/task_load_resource.h"
#include "corelib/task_private_context.h"
#include "corelib/task_resource.h"
#include "keepers/internal/archive_helpers.h"
#include "keepers/thoughtpad_data.h"
#include "storage/read_budget.h"

namespace CorvantiPellora::KeepersLib {

class SolutionKeeper;

// One task of a loaded document with its subtasks. Filled once while the document
// is read, read-only afterwards. Every getter takes the task's recursive lock and
// returns a copy; subtasks are shared, not copied. Lock order: a task before its
// subtasks, a task before the attached-file manager.
class TaskKeeper {
 public:
  static constexpr unsigned int kClassVersion = 4;

  using Alarms = CPCoreLib::GuidKeyedList<CPCoreLib::TaskAlarm>;
  using Subtasks = std::list<std::shared_ptr<TaskKeeper>>;

  TaskKeeper();
  TaskKeeper(const TaskKeeper&) = delete;
  TaskKeeper& operator=(const TaskKeeper&) = delete;
  virtual ~TaskKeeper();

  CPCommon::Guid GetId() const;
  CPCoreLib::TaskPrivateContext GetContext() const;
  Subtasks GetSubtasks() const;
  Alarms GetAlarms() const;
  // Calls read once, under the lock, with the task's alarms: a reader that needs
  // only some of their fields is spared the copy GetAlarms makes.
  void ApplyToAlarms(const std::function<void(const Alarms&)>& read) const;

  // Calls function once, under the lock, with the task's notes text, which it may
  // change.
  void ApplyToNotes(const std::function<void(std::string&)>& function);

  // Decodes notes kept in the compressed form of older documents, here and in every
  // subtask; notes that start with "{\rtf", or do not decode, stay as they are. The
  // decoded length is taken from budget before the decoded text is made; a refusal
  // passes on (StorageException code 2) and leaves the notes as they were.
  void ConvertNotesToRtf(StorageLib::ReadBudget& budget);

  // "alarms" is stored after "attachments" and "resources".
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "TaskKeeper");
    const internal::TaskNestingGuard nesting;
    archive& make_nvp("context", context);
    archive& make_nvp("subtasks", subtasks);
    archive& make_nvp("attachments", attachments);
    archive& make_nvp("resources", resources);
    archive& make_nvp("alarms", alarms);
    archive& make_nvp("tags", tags);
    if (version >= 2) archive& make_nvp("properties", properties);
    internal::SerializeThoughtpads(archive, version, thoghtpads);
  }

 private:
  // The loader checks the shape of a freshly read tree before anyone else sees it.
  friend class SolutionKeeper;

  mutable std::recursive_mutex lock_;
  CPCoreLib::TaskPrivateContext context;
  Subtasks subtasks;
  Alarms alarms;
  CPCoreLib::GuidKeyedList<CPCoreLib::AttachmentContext> attachments;
  std::map<CPCommon::Guid, std::pair<CPCoreLib::TaskResource, CPCoreLib::TaskLoadResource>> resources;
  CPCoreLib::GuidList tags;
  std::map<std::wstring, std::wstring> properties;
  internal::Thoughtpads thoghtpads;
};

}  // namespace CorvantiPellora::KeepersLib

BOOST_CLASS_VERSION(CorvantiPellora::KeepersLib::TaskKeeper, 4)
