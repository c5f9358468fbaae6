#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

#include "vigilor/notification_events.h"

namespace CorvantiPellora::Tocsinet {

// Writes the settings file soon after the watch list, the ignored alarms or the
// settings change, so that a crash or a power loss loses at most the last moments:
// the first change starts a delay, and the changes during it are written with it by
// one save. Events may come from any thread; the save runs on the thread that made
// this object, in its event loop.
class SettingsAutosave : public QObject, public NotificationEvents {
 public:
  static constexpr int kDelayMilliseconds = 2000;

  explicit SettingsAutosave(std::function<void()> save, int delayMilliseconds = kDelayMilliseconds);
  SettingsAutosave(const SettingsAutosave&) = delete;
  SettingsAutosave& operator=(const SettingsAutosave&) = delete;
  ~SettingsAutosave() override = default;

  void OnFilesReloaded() override { Changed(); }
  void OnFileAdded(const std::filesystem::path& /*path*/) override { Changed(); }
  void OnFileRemoved(const std::filesystem::path& /*path*/) override { Changed(); }
  void OnSettingsChanged(SettingsChange /*change*/) override { Changed(); }
  void OnAlarmIgnored(const AlarmId_t& /*id*/, bool /*ignored*/) override { Changed(); }

  // Whether a save is waiting for its delay.
  bool Pending() const { return timer_.isActive(); }

 private:
  void Changed();

  std::function<void()> save_;
  QTimer timer_;
};

}  // namespace CorvantiPellora::Tocsinet
