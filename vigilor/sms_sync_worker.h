#pragma once

#include <functional>

#include "vigilor/alarms_manager.h"
#include "vigilor/sms_alarm_sync.h"

namespace CorvantiPellora::Tocsinet {

// Hands out the SMS component; may throw when it cannot be built.
using SmsComponentSource = std::function<SmsAlarmSync&()>;

// One SMS pass of the alarm delivery: every watched document, in the engine's
// order, is collected (AlarmsManager::CollectSmsAlarms) and synchronised
// (SmsAlarmSync::SyncDocument); then the projects of the documents removed since
// the last run (AlarmsManager::TakeRemovedProjects) are synchronised with no local
// alarm, so that the service drops their alarms. A document removed during the run
// is skipped, and its projects are cleared by this run or the next.
//
// A thread boundary: nothing escapes. False when the run failed, the component could
// not be built (Textwire or its factory missing) or a call to the service failed
// included; the next run tries again.
// The caller holds the SMS lock of the delivery, so one run goes at a time; the
// engine's lock is never held while the component works. When stopRequested answers
// true (asked before every call to the service), the run ends there: the program is
// ending, and what is left waits for its next start. A run that was not stopped ends
// with SmsAlarmSync::PassEnded, which says on standard error when the passes start
// failing and when they reach the service again.
bool SyncWatchedDocuments(AlarmsManager& engine, const SmsComponentSource& component = &SmsAlarmSync::Instance,
                          const std::function<bool()>& stopRequested = {}) noexcept;

}  // namespace CorvantiPellora::Tocsinet
