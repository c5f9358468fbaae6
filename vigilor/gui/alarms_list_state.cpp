#include "vigilor/gui/alarms_list_state.h"

#include <utility>

#include "vigilor/alarm_time_window.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

constexpr SettingsChange kListedAlarmsChange = SettingsChangeBits::kShowIgnoredAlarms |
                                               SettingsChangeBits::kDeleteOldAlarms |
                                               SettingsChangeBits::kDaysAfter | SettingsChangeBits::kDaysBefore;

}  // namespace

AlarmsListState::AlarmsListState(CTocsinetApp& app, ListTextLookup texts) : app_(app), texts_(std::move(texts)) {}

bool AlarmsListState::SetDocument(const std::filesystem::path& path) {
  // The document list names a row it has just removed when its selection goes; if
  // this list heard of the removal first, keeping that path would make the document,
  // added and selected again, compare equal and show no rows.
  const bool watched = !path.empty() && app_.GetAlarmsManager()->HasFile(path);
  if (!watched) {
    const bool shown = !document_.empty() || !rows_.empty();
    Clear();
    return shown;
  }
  if (path.native() == document_.native()) {
    return false;
  }
  document_ = path;
  Fill();
  return true;
}

void AlarmsListState::Fill() {
  rows_.clear();
  rowIds_.clear();
  if (document_.empty()) {
    return;
  }
  AlarmsManager& engine = *app_.GetAlarmsManager();
  const SettingsCtx settings = app_.GetSettings();
  FiredAlarmList alarms;
  engine.CollectAlarms(document_, alarms, AlarmPredicate());
  const AlarmRowFacts facts{
      .isIgnored = [&engine](const AlarmId_t& id) { return engine.IsIgnored(id); },
      .isAfterWindowStart = [](std::int64_t time) { return IsAfterWindowStart(time); },
  };
  rows_ = BuildAlarmRows(alarms, settings, facts, texts_);
  for (const AlarmRow& row : rows_) {
    rowIds_.emplace(row.position, row.id);
  }
}

bool AlarmsListState::OnFilesReloaded() {
  if (document_.empty()) {
    return false;
  }
  if (!app_.GetAlarmsManager()->HasFile(document_)) {
    Clear();
  } else {
    Fill();
  }
  return true;
}

bool AlarmsListState::OnFileChanged(const std::filesystem::path& path) {
  if (document_.empty() || path.native() != document_.native()) {
    return false;
  }
  Fill();
  return true;
}

bool AlarmsListState::OnFileRemoved(const std::filesystem::path& path) {
  if (document_.empty() || path.native() != document_.native()) {
    return false;
  }
  Clear();
  return true;
}

bool AlarmsListState::OnSettingsChanged(SettingsChange change) {
  if ((change & kListedAlarmsChange) == 0) {
    return false;
  }
  Fill();
  return true;
}

bool AlarmsListState::OnAlarmIgnored() {
  if (app_.GetSettings().show_ignored_alarms) {
    return false;
  }
  Fill();
  return true;
}

void AlarmsListState::OnCheckChanged(int position, bool active) {
  const auto found = rowIds_.find(position);
  if (found == rowIds_.end()) {
    return;
  }
  AlarmsManager& engine = *app_.GetAlarmsManager();
  if (!engine.HasFile(document_)) {
    return;
  }
  // A copy: the engine's notice may refill the rows before SetIgnored returns.
  const AlarmId_t id = found->second;
  engine.SetIgnored(id, !active);
}

void AlarmsListState::Clear() {
  // A document added again later must fill the list when it is selected again.
  document_.clear();
  rows_.clear();
  rowIds_.clear();
}

}  // namespace CorvantiPellora::Tocsinet::Gui
