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
  std::vector<AlarmPopup*> visible;
  for (AlarmPopup* popup : windows_) {
    if (popup->IsVisible()) visible.push_back(popup);
  }
  if (visible.empty()) return;
  const ScreenRect area = services_.workArea();
  if (ArrangeInPlaces(visible, area)) return;
  ArrangeInStacks(visible, area);
}

bool AlarmWindowManager::ArrangeInPlaces(const std::vector<AlarmPopup*>& visible, const ScreenRect& area) {
  // Columns from the right edge leftwards, each stacked from the bottom up without
  // overlap; a popup that would cross the top starts the next column. When the
  // columns run out of room on the left nothing is moved here.
  struct Place {
    AlarmPopup* popup;
    int left;
    int top;
  };
  std::vector<Place> places;
  int right = area.right;
  int top = area.bottom;
  int columnWidth = 0;
  for (AlarmPopup* popup : visible) {
    if (columnWidth > 0 && top - popup->Height() < area.top) {
      right -= columnWidth;
      top = area.bottom;
      columnWidth = 0;
    }
    // The first column always takes its popups, narrow or short as the area may be.
    if (right != area.right && right - popup->Width() < area.left) return false;
    top = std::max(top - popup->Height(), area.top);
    places.push_back({popup, std::max(right - popup->Width(), area.left), top});
    columnWidth = std::max(columnWidth, popup->Width());
  }
  for (const Place& place : places) place.popup->MoveTo(place.left, place.top);
  return true;
}

void AlarmWindowManager::ArrangeInStacks(const std::vector<AlarmPopup*>& visible, const ScreenRect& area) {
  // More popups than places: as many columns as fit side by side share them evenly,
  // and in each the popups overlap from the bottom up, each lower one lying above
  // the one over it. Every popup then shows its top strip, its title and close
  // button, and the lowest one of each column shows whole.
  int widest = 1;
  for (const AlarmPopup* popup : visible) widest = std::max(widest, popup->Width());
  const std::size_t columns = static_cast<std::size_t>(std::max(1, (area.right - area.left) / widest));
  const std::size_t count = visible.size();
  std::size_t next = 0;
  for (std::size_t column = 0; column < columns && next < count; ++column) {
    const std::size_t inColumn = count / columns + (column < count % columns ? 1 : 0);
    const int right = area.right - static_cast<int>(column) * widest;
    std::vector<AlarmPopup*> stack(visible.begin() + static_cast<std::ptrdiff_t>(next),
                                   visible.begin() + static_cast<std::ptrdiff_t>(next + inColumn));
    next += inColumn;
    int top = area.bottom;
    for (std::size_t index = 0; index < stack.size(); ++index) {
      AlarmPopup* popup = stack[index];
      if (index == 0) {
        top = area.bottom - popup->Height();
      } else {
        // What is left above is shared evenly by the popups still to place, and
        // none is lowered so far that it reaches below the work area.
        const int share = (top - area.top) / static_cast<int>(stack.size() - index);
        top = std::min(top - std::min(share, popup->Height()), area.bottom - popup->Height());
      }
      top = std::max(top, area.top);
      popup->MoveTo(std::max(right - popup->Width(), area.left), top);
    }
    // The highest first, so that each one lies under the popup below it.
    for (auto popup = stack.rbegin(); popup != stack.rend(); ++popup) (*popup)->Raise();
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
