/*
 * Indexes one loaded document's alarms by time and turns index entries back into FiredAlarms on
 * demand. The constructor walks the tasks once, records one TimedAlarm (time, task slot, position
 * in the task's alarm map) per alarm, gives a slot only to tasks that have alarms, and sorts the
 * entries by time. Collect visits every indexed task and filters with the predicate.
 * CollectInWindow narrows byTime_ by binary search and reads each affected task once. Because
 * positions are stored rather than ids, a task's alarm map must keep the same order between
 * building and collecting.
 */
#include "vigilor/internal/alarm_time_index.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

#include "common/guid.h"
#include "keepers/solution_keeper.h"
#include "keepers/task_keeper.h"
#include "vigilor/internal/document_walk.h"

namespace CorvantiPellora::Tocsinet::internal {
namespace {

// Grows out geometrically: a caller may append many documents to one list.
void ReserveMore(FiredAlarmList& out, std::size_t more) {
  // Example: with 10 entries and capacity 16, adding 20 needs 30, so capacity becomes max(30, 32)
  // = 32; reserving exactly 30 would reallocate on every later append.
  const std::size_t needed = out.size() + more;
  if (needed > out.capacity()) {
    out.reserve(std::max(needed, 2 * out.capacity()));
  }
}

}  // namespace

AlarmTimeIndex::AlarmTimeIndex(KeepersLib::SolutionKeeper& keeper) {
  WalkTasks(
      keeper, [this](const CPCommon::Guid& id) { projectIds_.push_back(FormatGuid(id)); },
      [this](const std::shared_ptr<KeepersLib::TaskKeeper>& task) {
        // The loader's budget keeps every count far below 2^32.
        const auto taskIndex = static_cast<std::uint32_t>(tasks_.size());
        // Set when any alarm names address-book subscribers, so collection fetches the book before
        // it takes the task's lock.
        bool needsBook = false;
        task->ApplyToAlarms([&](const KeepersLib::TaskKeeper::Alarms& alarms) {
          std::uint32_t position = 0;
          for (const auto& [id, alarm] : alarms) {
            byTime_.push_back({alarm.alarm_time, taskIndex, position++});
            needsBook = needsBook || (alarm.subscriber_type == CPCoreLib::SubscriberTypeAddressBook &&
                                      !alarm.alarm_subscribers.empty());
          }
        });
        // No entry carries this task's index when it has no alarms: it gets no slot, and the next
        // task with alarms reuses the same index.
        if (byTime_.empty() || byTime_.back().task != taskIndex) {
          return;
        }
        CPCoreLib::TaskPrivateContext context = task->GetContext();
        // projectIds_.size() - 1 is the project just visited, because WalkTasks reports each
        // project before its tasks.
        tasks_.push_back({task, context.id, static_cast<std::uint32_t>(projectIds_.size() - 1),
                          context.context.inkMode ? std::wstring() : std::move(context.context.name.plain_text),
                          needsBook});
        tasks_.back().name.shrink_to_fit();
      });
  // Ties on time fall back to task then position, which is walk order, giving CollectInWindow its
  // order for equal times.
  std::sort(byTime_.begin(), byTime_.end(), [](const TimedAlarm& left, const TimedAlarm& right) {
    return std::tie(left.time, left.task, left.alarm) < std::tie(right.time, right.task, right.alarm);
  });
  projectIds_.shrink_to_fit();
  tasks_.shrink_to_fit();
  byTime_.shrink_to_fit();
}

void AlarmTimeIndex::Collect(KeepersLib::SolutionKeeper& keeper, const std::wstring& key,
                             const AlarmPredicate& predicate, FiredAlarmList& out) const {
  LazyAddressBook book(keeper);
  if (!predicate) {
    // With no predicate every alarm is appended, so byTime_.size() is exactly the growth.
    ReserveMore(out, byTime_.size());
  }
  for (const IndexedTask& indexed : tasks_) {
    if (indexed.needsBook) {
      book.Get();
    }
    const std::wstring taskId = FormatGuid(indexed.id);
    const TaskFields fields{key, projectIds_[indexed.project], taskId, indexed.name};
    indexed.task->ApplyToAlarms([&](const KeepersLib::TaskKeeper::Alarms& alarms) {
      for (const auto& [id, source] : alarms) {
        if (!predicate) {
          FillFiredAlarm(id, source, fields, book, out.emplace_back());
          continue;
        }
        FiredAlarm alarm;
        FillFiredAlarm(id, source, fields, book, alarm);
        if (predicate(alarm)) {
          out.push_back(std::move(alarm));
        }
      }
    });
  }
}

void AlarmTimeIndex::CollectInWindow(KeepersLib::SolutionKeeper& keeper, const std::wstring& key,
                                     std::int64_t start, std::int64_t end, FiredAlarmList& out) const {
  auto first = byTime_.begin();
  auto last = byTime_.end();
  // IsInTimeRange takes an inverted or negative window as everything.
  if (start <= end && start >= 0 && end >= 0) {
    // Example: times {5, 10, 10, 20} with start 10 and end 15 put first at the first 10 and last
    // at 20, so count is 2; both bounds are inclusive.
    first = std::lower_bound(first, last, start,
                             [](const TimedAlarm& alarm, std::int64_t time) { return alarm.time < time; });
    last = std::upper_bound(first, last, end,
                            [](std::int64_t time, const TimedAlarm& alarm) { return time < alarm.time; });
  }
  const auto count = static_cast<std::size_t>(last - first);
  if (count == 0) {
    return;
  }
  // Each task's alarms are read once, however many of them are due: visit the
  // window's alarms grouped by task, and fill each into its place by time.
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  // order holds offsets into the window, sorted by task then position, so each task's wanted
  // alarms are consecutive and ascending.
  std::sort(order.begin(), order.end(), [first](std::uint32_t left, std::uint32_t right) {
    return std::tie(first[left].task, first[left].alarm) < std::tie(first[right].task, first[right].alarm);
  });
  const std::size_t base = out.size();
  ReserveMore(out, count);
  // Slots are made first so each alarm is written at base plus its offset, which keeps the output
  // in time order while tasks are visited in another order.
  out.resize(base + count);
  LazyAddressBook book(keeper);
  for (std::size_t i = 0; i < count;) {
    const IndexedTask& indexed = tasks_[first[order[i]].task];
    const std::uint32_t taskIndex = first[order[i]].task;
    if (indexed.needsBook) {
      book.Get();
    }
    const std::wstring taskId = FormatGuid(indexed.id);
    const TaskFields fields{key, projectIds_[indexed.project], taskId, indexed.name};
    indexed.task->ApplyToAlarms([&](const KeepersLib::TaskKeeper::Alarms& alarms) {
      auto place = alarms.begin();
      std::uint32_t position = 0;
      for (; i < count && first[order[i]].task == taskIndex; ++i) {
        const std::uint32_t wanted = first[order[i]].alarm;
        // The map iterator only moves forward, which works because a task's positions arrive
        // ascending; a position past the map's end leaves its slot default-constructed.
        for (; position < wanted && place != alarms.end(); ++position) {
          ++place;
        }
        if (place != alarms.end()) {
          FillFiredAlarm(place->first, place->second, fields, book, out[base + order[i]]);
        }
      }
    });
  }
}

}  // namespace CorvantiPellora::Tocsinet::internal
