#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/guid.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/fired_alarm.h"

namespace CorvantiPellora::KeepersLib {
class SolutionKeeper;
class TaskKeeper;
}  // namespace CorvantiPellora::KeepersLib

namespace CorvantiPellora::Tocsinet::internal {

// Where the alarms of one loaded document are: the tasks that hold alarms, in walk
// order (projects in the solution's order, tasks depth first, at most
// AlarmsManager::kMaxTaskDepth levels deep), and every alarm's time sorted with a
// reference to its task, so that a time window costs a binary search and only the
// alarms inside it become FiredAlarms.
//
// It holds no copy of an alarm's text: each collection reads the alarms of the
// tasks it needs in place, under each task's lock. It keeps each such task's id and shown name,
// so that a collection never copies a task's context (its notes can be large).
// Every collection must be given the keeper the index was built from; keepers are
// read-only once loaded, so the index stays true as long as the document is
// loaded. Immutable once built: the keepers' own locks guard what a collection
// reads through them.
class AlarmTimeIndex {
 public:
  explicit AlarmTimeIndex(KeepersLib::SolutionKeeper& keeper);

  // Appends every alarm that predicate accepts (all when it is empty), in walk
  // order, a task's alarms in its order. key becomes each identity's file_name.
  void Collect(KeepersLib::SolutionKeeper& keeper, const std::wstring& key, const AlarmPredicate& predicate,
               FiredAlarmList& out) const;

  // Appends the alarms for which IsInTimeRange(time, start, end) holds, by
  // ascending time; alarms of equal time in walk order.
  void CollectInWindow(KeepersLib::SolutionKeeper& keeper, const std::wstring& key, std::int64_t start,
                       std::int64_t end, FiredAlarmList& out) const;

 private:
  struct IndexedTask {
    std::shared_ptr<KeepersLib::TaskKeeper> task;
    CPCommon::Guid id;
    std::uint32_t project = 0;  // into projectIds_
    std::wstring name;          // empty for a task in ink mode
    // An alarm names address-book recipients: the book is copied out of the
    // solution before the task's lock is taken, never under it.
    bool needsBook = false;
  };
  struct TimedAlarm {
    std::int64_t time = 0;
    std::uint32_t task = 0;   // into tasks_
    std::uint32_t alarm = 0;  // position among the task's alarms
  };

  std::vector<std::wstring> projectIds_;
  std::vector<IndexedTask> tasks_;
  // Sorted by time, then by walk order.
  std::vector<TimedAlarm> byTime_;
};

}  // namespace CorvantiPellora::Tocsinet::internal
