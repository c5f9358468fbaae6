#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/guid.h"
#include "corelib/address_book_data.h"
#include "corelib/task_alarm.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/fired_alarm.h"

namespace CorvantiPellora::KeepersLib {
class SolutionKeeper;
class TaskKeeper;
}  // namespace CorvantiPellora::KeepersLib

namespace CorvantiPellora::Tocsinet::internal {

// Walks the loaded document: projects in the solution's order, each announced by
// its id before its tasks, tasks depth first, at most AlarmsManager::kMaxTaskDepth
// levels deep.
void WalkTasks(KeepersLib::SolutionKeeper& keeper, const std::function<void(const CPCommon::Guid&)>& visitProject,
               const std::function<void(const std::shared_ptr<KeepersLib::TaskKeeper>&)>& visitTask);

// The document's address book, copied out of the keeper when an alarm first needs
// it: most alarms name no address-book recipient, and the copy is not cheap.
class LazyAddressBook {
 public:
  explicit LazyAddressBook(KeepersLib::SolutionKeeper& keeper) : keeper_(keeper) {}
  const CPCoreLib::AddressBookData& Get();

 private:
  KeepersLib::SolutionKeeper& keeper_;
  std::optional<CPCoreLib::AddressBookData> book_;
};

// GuidToString's text, written in place: the collections format one per alarm.
std::wstring FormatGuid(const CPCommon::Guid& guid);

// What a task lends each of its alarms.
struct TaskFields {
  const std::wstring& key;  // the document's key, each identity's file_name
  const std::wstring& projectId;
  const std::wstring& taskId;
  const std::wstring& taskName;  // empty for a task in ink mode
};

// Fills alarm (a fresh FiredAlarm) from the task's alarm alarmId.
void FillFiredAlarm(const CPCommon::Guid& alarmId, const CPCoreLib::TaskAlarm& source, const TaskFields& task,
                    LazyAddressBook& book, FiredAlarm& alarm);

// Appends one FiredAlarm per project whose only non-empty field is id.proj_id.
void AppendProjectPlaceholders(KeepersLib::SolutionKeeper& keeper, FiredAlarmList& out);

}  // namespace CorvantiPellora::Tocsinet::internal
