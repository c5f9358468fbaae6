#include "vigilor/alarms_manager.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/vigilor_exception.h"
#include "vigilor/document_key.h"
#include "vigilor/internal/alarm_time_index.h"
#include "vigilor/internal/document_walk.h"

namespace CorvantiPellora::Tocsinet {

bool IsInTimeRange(std::int64_t time, std::int64_t start, std::int64_t end) {
  return start > end || start < 0 || end < 0 || (start <= time && time <= end);
}

AlarmsManager::AlarmsManager(const AlarmsManagerCallbacks& callbacks, DocumentOpener openDocument)
    : callbacks_(callbacks), openDocument_(std::move(openDocument)) {
  if (!callbacks_.filesReloaded || !callbacks_.fileAdded || !callbacks_.fileChanged || !callbacks_.fileRemoved ||
      !callbacks_.alarmIgnored || !openDocument_) {
    throw std::invalid_argument("AlarmsManager needs every callback and a document opener");
  }
}

AlarmsManager::~AlarmsManager() = default;

bool AlarmsManager::IsSmsAlarm(const FiredAlarm& alarm) {
  return IsTextedAlarm(alarm.type);
}

PathList AlarmsManager::GetFiles() {
  std::lock_guard guard(engineLock_);
  PathList files;
  for (const auto& [key, keeper] : documents_) {
    files.push_back(KeyPath(key));
  }
  return files;
}

bool AlarmsManager::HasFile(const std::filesystem::path& path) {
  const std::optional<std::wstring> key = TryMakeFileKey(path);
  if (!key) {
    return false;
  }
  std::lock_guard guard(engineLock_);
  return documents_.count(*key) != 0;
}

bool AlarmsManager::LoadFile(const std::filesystem::path& path, std::wstring& key) {
  std::optional<std::wstring> newKey = TryMakeFileKey(path);
  if (!newKey) {
    throw VigilorException(0);
  }
  Keeper keeper;
  try {
    keeper = openDocument_(path);
  } catch (const std::exception&) {
    throw VigilorException(0);
  }
  if (!keeper) {
    throw VigilorException(0);
  }
  Document document{keeper, std::make_shared<const internal::AlarmTimeIndex>(*keeper)};
  key = std::move(*newKey);
  auto [place, inserted] = documents_.try_emplace(key, document);
  if (!inserted) {
    place->second = std::move(document);
  }
  return !inserted;
}

void AlarmsManager::SetFiles(const PathList& paths) {
  {
    std::lock_guard guard(engineLock_);
    documents_.clear();
    for (const std::filesystem::path& path : paths) {
      std::wstring key;
      try {
        LoadFile(path, key);
      } catch (const std::exception&) {
        // An unreadable document is left out; the others still load.
      }
    }
    PruneIgnored();
  }
  callbacks_.filesReloaded();
}

void AlarmsManager::FileSaved(const std::filesystem::path& path) {
  std::wstring key;
  bool known = false;
  {
    std::lock_guard guard(engineLock_);
    known = LoadFile(path, key);
    PruneIgnored();
  }
  if (known) {
    callbacks_.fileChanged(KeyPath(key));
  } else {
    callbacks_.fileAdded(KeyPath(key));
  }
}

void AlarmsManager::RemoveFile(const std::filesystem::path& path) {
  const std::optional<std::wstring> key = TryMakeFileKey(path);
  if (!key) {
    return;
  }
  Document released;  // let go of the document after the lock, not under it
  {
    std::lock_guard guard(engineLock_);
    const auto place = documents_.find(*key);
    if (place == documents_.end()) {
      return;
    }
    RememberRemovedProjects(*place->second.keeper);
    released = std::move(place->second);
    documents_.erase(place);
  }
  callbacks_.fileRemoved(KeyPath(*key));
}

template <class Read>
bool AlarmsManager::WithLoadedDocument(const std::filesystem::path& path, const Read& read) {
  const std::optional<std::wstring> key = TryMakeFileKey(path);
  if (!key) {
    return false;
  }
  std::lock_guard guard(engineLock_);
  const auto place = documents_.find(*key);
  if (place == documents_.end()) {
    return false;
  }
  read(*place->second.index, *place->second.keeper, *key);
  return true;
}

bool AlarmsManager::CollectAlarms(const std::filesystem::path& path, FiredAlarmList& out,
                                  const AlarmPredicate& predicate) {
  return WithLoadedDocument(path, [&](const internal::AlarmTimeIndex& index, KeepersLib::SolutionKeeper& keeper,
                                      const std::wstring& key) { index.Collect(keeper, key, predicate, out); });
}

bool AlarmsManager::CollectAlarmsInWindow(const std::filesystem::path& path, std::int64_t start, std::int64_t end,
                                          FiredAlarmList& out) {
  return WithLoadedDocument(path, [&](const internal::AlarmTimeIndex& index, KeepersLib::SolutionKeeper& keeper,
                                      const std::wstring& key) {
    index.CollectInWindow(keeper, key, start, end, out);
  });
}

bool AlarmsManager::CollectSmsAlarms(const std::filesystem::path& path, FiredAlarmList& out) {
  return WithLoadedDocument(path, [&](const internal::AlarmTimeIndex& index, KeepersLib::SolutionKeeper& keeper,
                                      const std::wstring& key) {
    index.Collect(keeper, key, &AlarmsManager::IsSmsAlarm, out);
    internal::AppendProjectPlaceholders(keeper, out);
  });
}

bool AlarmsManager::IsIgnored(const AlarmId_t& id) {
  std::lock_guard guard(engineLock_);
  return ignoredAlarms_.count(id) != 0;
}

void AlarmsManager::SetIgnored(const AlarmId_t& id, bool ignored) {
  {
    std::lock_guard guard(engineLock_);
    const bool changed = ignored ? ignoredAlarms_.insert(id).second : ignoredAlarms_.erase(id) != 0;
    if (!changed) {
      return;
    }
  }
  callbacks_.alarmIgnored(id, ignored);
}

AlarmIdSet AlarmsManager::GetIgnoredAlarms() {
  std::lock_guard guard(engineLock_);
  return ignoredAlarms_;
}

void AlarmsManager::SetIgnoredAlarms(const AlarmIdSet& ids) {
  std::lock_guard guard(engineLock_);
  if (&ids != &ignoredAlarms_) {
    ignoredAlarms_ = ids;
  }
}

void AlarmsManager::RememberRemovedProjects(KeepersLib::SolutionKeeper& keeper) {
  FiredAlarmList placeholders;
  internal::AppendProjectPlaceholders(keeper, placeholders);
  for (FiredAlarm& placeholder : placeholders) {
    removedProjects_.insert(std::move(placeholder.id.proj_id));
  }
}

std::set<std::wstring> AlarmsManager::TakeRemovedProjects() {
  std::lock_guard guard(engineLock_);
  std::set<std::wstring> removed = std::move(removedProjects_);
  removedProjects_.clear();
  if (removed.empty()) {
    return removed;
  }
  // A document added again, or a copy of the removed one, still has these projects:
  // clearing them at the service would take away alarms that are watched.
  FiredAlarmList watched;
  for (const auto& [key, document] : documents_) {
    internal::AppendProjectPlaceholders(*document.keeper, watched);
  }
  for (const FiredAlarm& placeholder : watched) {
    removed.erase(placeholder.id.proj_id);
  }
  return removed;
}

void AlarmsManager::PruneIgnored() {
  if (ignoredAlarms_.empty()) {
    return;
  }
  FiredAlarmList all;
  for (const auto& [key, document] : documents_) {
    document.index->Collect(*document.keeper, key, AlarmPredicate(), all);
  }
  AlarmIdSet present;
  for (FiredAlarm& alarm : all) {
    present.insert(std::move(alarm.id));
  }
  for (auto place = ignoredAlarms_.begin(); place != ignoredAlarms_.end();) {
    place = present.count(*place) != 0 ? std::next(place) : ignoredAlarms_.erase(place);
  }
}

}  // namespace CorvantiPellora::Tocsinet
