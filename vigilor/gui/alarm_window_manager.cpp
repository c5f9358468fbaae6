#include "vigilor/gui/alarm_window_manager.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "vigilor/alarm_time_window.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/document_key.h"
#include "vigilor/gui/alarm_window_text.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// How long a popup that the user closed stays hidden.
constexpr std::int64_t kHiddenSeconds = 600;
// Creation stops once more popups than these are visible, or exist.
constexpr int kMostVisible = 10;
constexpr std::size_t kMostExisting = 200;

}  // namespace

AlarmWindowManager::AlarmWindowManager(AlarmWindowServices services) : services_(std::move(services)) {
  if (!services_.popups || !services_.workArea || !services_.sound || !services_.openDocument) {
    throw std::invalid_argument("AlarmWindowManager needs every service");
  }
}

AlarmWindowManager::~AlarmWindowManager() {
  createdCallback_ = nullptr;
  CloseAll();
}

void AlarmWindowManager::SetCreatedCallback(CreatedCallback callback) {
  createdCallback_ = std::move(callback);
}

void AlarmWindowManager::Refresh() {
  if (refreshing_) {
    refreshAsked_ = true;
    return;
  }
  struct Running {
    AlarmWindowManager& manager;
    ~Running() {
      manager.refreshing_ = false;
      manager.refreshAsked_ = false;
      manager.due_.clear();
    }
  } running{*this};
  refreshing_ = true;
  do {
    refreshAsked_ = false;
    RefreshOnce();
  } while (refreshAsked_);
}

void AlarmWindowManager::RefreshOnce() {
  due_.clear();
  for (const std::filesystem::path& path : CTocsinetApp::Current().GetAlarmsManager()->GetFiles()) {
    CollectDue(path);
  }
  CloseStale();
  const bool created = ShowDue();
  Reshow(true);
  Arrange();
  if (created && CTocsinetApp::Current().GetSettings().play_alarm_sound) services_.sound->Play();
  due_.clear();
}

void AlarmWindowManager::CollectDue(const std::filesystem::path& path) {
  CTocsinetApp& app = CTocsinetApp::Current();
  std::error_code error;
  const std::filesystem::file_status state = std::filesystem::status(path, error);
  if (state.type() == std::filesystem::file_type::not_found) {
    app.GetAlarmsManager()->RemoveFile(path);
    return;
  }
  // Any other failure of the test (a loop of links, a folder that cannot be
  // searched, a share that does not answer) says nothing of the document: it stays,
  // and the alarms the engine holds for it are shown as before.
  std::int64_t start = 0;
  std::int64_t end = 0;
  AlarmTimeWindow(app.GetSettings(), app.Now(), start, end);
  FiredAlarmList alarms;
  app.GetAlarmsManager()->CollectAlarmsInWindow(path, start, end, alarms);
  for (FiredAlarm& alarm : alarms) {
    AlarmId_t id = alarm.id;
    due_.emplace(std::move(id), std::move(alarm));
  }
}

void AlarmWindowManager::CloseStale() {
  for (auto entry = popups_.begin(); entry != popups_.end();) {
    AlarmPopup* popup = entry->second;
    const bool stale = due_.find(entry->first) == due_.end();
    // Destroying the popup erases its entry.
    ++entry;
    if (stale) popup->Destroy();
  }
}

bool AlarmWindowManager::ShowDue() {
  bool anyCreated = false;
  for (const auto& [id, alarm] : due_) {
    bool created = false;
    const bool goOn = ShowAlarm(id.file_name, alarm, created);
    anyCreated = anyCreated || created;
    if (!goOn) break;
  }
  return anyCreated;
}

bool AlarmWindowManager::ShowAlarm(const std::wstring& document, const FiredAlarm& alarm, bool& created) {
  created = false;
  CTocsinetApp& app = CTocsinetApp::Current();
  if (app.GetAlarmsManager()->IsIgnored(alarm.id)) return true;
  if (CountVisible() > kMostVisible || windows_.size() > kMostExisting) return false;
  if (popups_.find(alarm.id) != popups_.end()) return true;

  AlarmWindowFunctions functions{
      .open = [this](AlarmPopup* popup) { OpenInHost(popup); },
      .destroyed = [this](AlarmPopup* popup) { OnWindowDestroyed(popup); },
  };
  AlarmPopup* popup = services_.popups->CreatePopup(std::move(functions), alarm.id, document,
                                                    FormatAlarmText(alarm.name, alarm.time), app.GetSettings());
  windows_.insert(popup);
  popups_[alarm.id] = popup;
  if (createdCallback_) createdCallback_(alarm);
  created = true;
  return true;
}

void AlarmWindowManager::Reshow(bool overdueOnly) {
  const SettingsCtx settings = CTocsinetApp::Current().GetSettings();
  const std::int64_t now = CTocsinetApp::Current().Now();
  for (AlarmPopup* popup : windows_) {
    // hiddenAt stays far below the largest time, so the sum cannot overflow.
    if (popup->IsVisible() || !overdueOnly || now >= popup->HiddenAt() + kHiddenSeconds) {
      popup->ApplySettings(settings);
      popup->Show();
    }
  }
}

void AlarmWindowManager::Arrange() {
  if (windows_.empty()) return;
  const ScreenRect area = services_.workArea();
  // Columns from the right edge leftwards, each stacked from the bottom up; a popup
  // that would cross the top starts the next column. Past the left edge the columns
  // start again at the right, overlapping, so that no popup leaves the work area.
  int right = area.right;
  int top = area.bottom;
  int columnWidth = 0;
  for (AlarmPopup* popup : windows_) {
    if (!popup->IsVisible()) continue;
    if (columnWidth > 0 && top - popup->Height() < area.top) {
      right -= columnWidth;
      if (right - popup->Width() < area.left) right = area.right;
      top = area.bottom;
      columnWidth = 0;
    }
    top = std::max(top - popup->Height(), area.top);
    popup->MoveTo(std::max(right - popup->Width(), area.left), top);
    columnWidth = std::max(columnWidth, popup->Width());
  }
}

int AlarmWindowManager::CountVisible() const {
  int visible = 0;
  for (const AlarmPopup* popup : windows_) {
    if (popup->IsVisible()) ++visible;
  }
  return visible;
}

void AlarmWindowManager::CloseAlarm(const AlarmId_t& id) {
  const auto entry = popups_.find(id);
  if (entry != popups_.end()) entry->second->Destroy();
}

void AlarmWindowManager::CloseAll() {
  const std::set<AlarmPopup*> popups = windows_;
  for (AlarmPopup* popup : popups) popup->Destroy();
  windows_.clear();
  popups_.clear();
}

void AlarmWindowManager::OpenInHost(AlarmPopup* popup) {
  // The exchange serves this program's own messages while it waits, and one of them
  // may refresh and destroy the popup: only its document is used afterwards.
  const std::wstring document = popup->Document();
  if (services_.openDocument->Open(document) == OpenDocumentResult::kOpenedByShell) HideDocument(document);
}

void AlarmWindowManager::HideDocument(const std::wstring& document) {
  const std::int64_t now = CTocsinetApp::Current().Now();
  const std::set<AlarmPopup*> popups = windows_;
  for (AlarmPopup* popup : popups) {
    if (popup->Document() == document) popup->Hide(now);
  }
  Arrange();
}

void AlarmWindowManager::OnWindowDestroyed(AlarmPopup* popup) {
  windows_.erase(popup);
  const auto entry = popups_.find(popup->Id());
  if (entry != popups_.end() && entry->second == popup) popups_.erase(entry);
}

}  // namespace CorvantiPellora::Tocsinet::Gui
