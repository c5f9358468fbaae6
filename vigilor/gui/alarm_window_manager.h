#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/alarm_sound.h"
#include "vigilor/alarm_id.h"
#include "vigilor/fired_alarm.h"
#include "vigilor/gui/alarm_window_interfaces.h"
#include "vigilor/gui/open_document.h"

namespace CorvantiPellora::Tocsinet::Gui {

// What the manager takes from the desktop. Every member must be set.
struct AlarmWindowServices {
  std::shared_ptr<AlarmPopupFactory> popups;
  // The screen's work area (the screen without its panels), read at every Arrange.
  std::function<ScreenRect()> workArea;
  std::shared_ptr<Platform::IAlarmSound> sound;
  std::shared_ptr<OpenDocumentExchange> openDocument;
};

// The alarms that are due, one popup each, near the bottom-right corner of the work
// area. The main frame refreshes it every 10 seconds and after every engine event.
//
// It reads the engine, the settings and the clock of the live CTocsinetApp, which
// must exist during every call but the constructor and the destructor.
//
// A popup exists from its creation until the alarm is no longer due, is ignored
// through the lists (CloseAlarm) or CloseAll; meanwhile the user may hide it, and it
// comes back 600 s later at a refresh, or at once with Reshow(false). Creation stops
// once more than 10 popups are visible or more than 200 exist.
//
// Everything runs on the user-interface thread; no lock.
class AlarmWindowManager {
 public:
  using CreatedCallback = std::function<void(const FiredAlarm& alarm)>;

  // Throws std::invalid_argument when a service is missing.
  explicit AlarmWindowManager(AlarmWindowServices services);
  AlarmWindowManager(const AlarmWindowManager&) = delete;
  AlarmWindowManager& operator=(const AlarmWindowManager&) = delete;
  // Destroys the popups that are left, since each would call back into this object.
  ~AlarmWindowManager();

  // Called once for each popup created, never for one shown again.
  void SetCreatedCallback(CreatedCallback callback);

  // Rebuilds the popups from the engine's documents: collects the due alarms,
  // destroys the popups of alarms no longer due, creates the missing ones, shows
  // those whose 600 s are over, arranges them, and plays the sound once when it
  // created any and play_alarm_sound is set. A document that no longer exists is
  // removed from the engine; a document whose existence cannot be tested is kept.
  //
  // Re-entry: a Refresh asked for while one runs (the engine's removal of a
  // vanished document makes the main frame ask for one) runs after the running one
  // has ended, so the running one keeps its collected alarms and no popup is
  // destroyed and made again (with a second sound).
  void Refresh();

  // Shows the popups again: every one with overdueOnly false; with true those that
  // are visible (taking the current settings) and those hidden for 600 s or more.
  void Reshow(bool overdueOnly);
  // Stacks the visible popups from the bottom of the work area upward at its right
  // edge, in the window set's order; hidden ones take no place. A popup that would
  // cross the top of the work area begins the next column to the left. When there
  // are more popups than such places, the columns that fit side by side share them
  // evenly and overlap each popup on the one above it, so that every popup shows
  // at least its top strip (TitleHeight) as long as a column holds no more than its
  // height allows. Every popup stays inside the work area.
  void Arrange();
  int CountVisible() const;

  // Destroys the popup of the alarm, if it has one.
  void CloseAlarm(const AlarmId_t& id);
  // Destroys every popup.
  void CloseAll();

  // The popup's link: the open-document exchange. When the shell opened the file
  // every popup of the document hides.
  void OpenInHost(AlarmPopup* popup);
  // Hides every popup of the document (HiddenAt = now), then Arrange.
  void HideDocument(const std::wstring& document);
  // A popup's window is going away: it leaves the window set and the popup map.
  void OnWindowDestroyed(AlarmPopup* popup);

  // How many popups exist, visible or hidden.
  std::size_t CountPopups() const { return windows_.size(); }

 private:
  void RefreshOnce();
  void CollectDue(const std::filesystem::path& path);
  void CloseStale();
  bool ShowDue();
  // Answers whether the walk may go on; created tells whether a popup was made.
  bool ShowAlarm(const std::wstring& document, const FiredAlarm& alarm, bool& created);
  // Moves the popups into places that do not overlap; false (nothing moved) when
  // they do not all fit.
  static bool ArrangeInPlaces(const std::vector<AlarmPopup*>& visible, const ScreenRect& area);
  static void ArrangeInStacks(const std::vector<AlarmPopup*>& visible, const ScreenRect& area);

  AlarmWindowServices services_;
  std::set<AlarmPopup*> windows_;
  std::map<AlarmId_t, FiredAlarm> due_;
  std::map<AlarmId_t, AlarmPopup*> popups_;
  CreatedCallback createdCallback_;
  bool refreshing_ = false;
  bool refreshAsked_ = false;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
