#pragma once

#include <string>

#include "vigilor/alarms_manager.h"
#include "vigilor/fired_alarm.h"

namespace CorvantiPellora::KeepersLib {
class SolutionKeeper;
}

namespace CorvantiPellora::Tocsinet::internal {

// Appends every alarm of the loaded document that predicate accepts (all when it is
// empty): projects in the solution's order, tasks depth first, at most
// AlarmsManager::kMaxTaskDepth levels deep. key becomes each identity's file_name.
void CollectDocumentAlarms(KeepersLib::SolutionKeeper& keeper, const std::wstring& key,
                           const AlarmPredicate& predicate, FiredAlarmList& out);

// Appends one FiredAlarm per project whose only non-empty field is id.proj_id.
void AppendProjectPlaceholders(KeepersLib::SolutionKeeper& keeper, FiredAlarmList& out);

}  // namespace CorvantiPellora::Tocsinet::internal
