#include "vigilor/sms_sync_worker.h"

#include <set>
#include <string>

namespace CorvantiPellora::Tocsinet {

bool SyncWatchedDocuments(AlarmsManager& engine, const SmsComponentSource& component,
                          const std::function<bool()>& stopRequested) noexcept {
  try {
    // Built first, so that a missing Textwire leaves the removed projects for the
    // next run.
    SmsAlarmSync& sync = component();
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
  } catch (...) {
    // Not shown or logged, as no SMS failure is.
    return false;
  }
}

}  // namespace CorvantiPellora::Tocsinet
