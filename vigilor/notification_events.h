#pragma once

#include <filesystem>

#include "vigilor/alarm_id.h"
#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet {

class CTocsinetApp;

// A listener of the engine's events and of settings changes. Constructing one enters
// it into the live application's listener set (none when no CTocsinetApp exists);
// destroying it takes it out. Every operation has an empty default.
//
// Listeners are told on the thread that caused the event, in practice the
// user-interface thread. A listener may create or destroy listeners (itself
// included) from inside a handler: a listener destroyed during a notification is not
// called any more, one created during it is first called at the next one.
class NotificationEvents {
 public:
  NotificationEvents();
  NotificationEvents(const NotificationEvents& other);
  NotificationEvents& operator=(const NotificationEvents&) { return *this; }

  virtual void OnFilesReloaded() {}
  virtual void OnFileAdded(const std::filesystem::path& /*path*/) {}
  virtual void OnFileRemoved(const std::filesystem::path& /*path*/) {}
  virtual void OnFileChanged(const std::filesystem::path& /*path*/) {}
  virtual void OnSettingsChanged(SettingsChange /*change*/) {}
  virtual void OnAlarmIgnored(const AlarmId_t& /*id*/, bool /*ignored*/) {}

 protected:
  // Not virtual: listeners are never deleted through this base.
  ~NotificationEvents();

 private:
  friend class CTocsinetApp;
  CTocsinetApp* app_ = nullptr;
};

}  // namespace CorvantiPellora::Tocsinet
