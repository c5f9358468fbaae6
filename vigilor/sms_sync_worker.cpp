#include "vigilor/sms_sync_worker.h"

#include <set>
#include <string>
#include <utility>

namespace CorvantiPellora::Tocsinet {

namespace {

bool SyncAll(AlarmsManager& engine, SmsAlarmSync& sync, const std::function<bool()>& stopRequested) {
  const auto stop = [&stopRequested] { return stopRequested && stopRequested(); };
  bool reached = true;
  for (const std::filesystem::path& file : engine.GetFiles()) {
    if (stop()) return false;
    FiredAlarmList alarms;
    if (engine.CollectSmsAlarms(file, alarms)) {
      reached = sync.SyncDocument(alarms, stopRequested) && reached;
    }
  }
  // Taken only when they will be sent: an ended run leaves them for the next.
  if (stop()) return false;
  // After the documents: a document removed while they ran has its projects
  // cleared here, after whatever this run sent for it.
  FiredAlarmList removed;
  for (const std::wstring& projectId : engine.TakeRemovedProjects()) {
    FiredAlarm placeholder;
    placeholder.id.proj_id = projectId;
    removed.push_back(std::move(placeholder));
  }
  if (!removed.empty()) {
    reached = sync.SyncDocument(removed) && reached;
  }
  return reached;
}

}  // namespace

bool SyncWatchedDocuments(AlarmsManager& engine, const SmsComponentSource& component,
                          const std::function<bool()>& stopRequested) noexcept {
  SmsAlarmSync* sync = nullptr;
  try {
    // Built first, so that a missing Textwire leaves the removed projects for the
    // next run.
    sync = &component();
    const bool reached = SyncAll(engine, *sync, stopRequested);
    sync->PassEnded(stopRequested && stopRequested());
    return reached;
  } catch (...) {
    // Not said: only what the service's calls give is (PassEnded); this pass's
    // calls are forgotten, so the next pass is told on its own.
    if (sync != nullptr) {
      try {
        sync->PassEnded(true);
      } catch (...) {
      }
    }
    return false;
  }
}

}  // namespace CorvantiPellora::Tocsinet
