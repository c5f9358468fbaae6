#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <string>

#include "vigilor/alarm_time_window.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/notification_events.h"
#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet {

// The root of the alarm program: the engine, the current settings and the listeners
// that hear of engine events and settings changes. One object at a time, owned by the
// program's main (or a test); every part of the program reaches it through
// Instance(). It holds no window.
//
// Threads: everything runs on the user-interface thread except GetAlarmsManager,
// GetSettings and Now, which worker threads may call too.
class CTocsinetApp {
 public:
  // What the program takes from the machine, replaceable for tests. Empty members
  // take the defaults: OpenDocumentWithin (the watch list read in parallel),
  // LocalWallClockNow, GetAlarmsSettingsPath, standard error. A given opener is
  // called one document at a time.
  struct Environment {
    DocumentOpener openDocument;
    WallClock clock;
    std::function<std::filesystem::path()> settingsPath;
    // Where SaveSettings says that the file cannot be written or can be again; each
    // call is one line without its line break.
    std::function<void(const std::string& line)> report;
  };

  CTocsinetApp();
  // Throws std::logic_error while another CTocsinetApp exists.
  explicit CTocsinetApp(Environment environment);
  CTocsinetApp(const CTocsinetApp&) = delete;
  CTocsinetApp& operator=(const CTocsinetApp&) = delete;
  // Forgets every listener, then deletes the engine with every loaded document.
  ~CTocsinetApp();

  // The live application, or null.
  static CTocsinetApp* Instance();
  // The live application; throws std::logic_error when there is none.
  static CTocsinetApp& Current();

  // Never null.
  AlarmsManager* GetAlarmsManager();
  SettingsCtx GetSettings();
  // Stores the record and, when any field changed, tells every listener which ones,
  // while holding the (recursive) settings lock: listeners may call GetSettings.
  void SetSettings(const SettingsCtx& settings);

  // Reads alarms_settings.xml: the ignored alarms go to the engine first, then every
  // listed document is loaded, then listeners hear SettingsChangeBits::kAll. Without a
  // file nothing happens. A damaged file stops the read silently where it failed
  // (settings read whole before that point stay, the others keep their defaults) and
  // is kept as alarms_settings.xml.bad by the next SaveSettings; a watch list read
  // whole before the damage is still loaded and listeners are told.
  void LoadSettings();
  // Writes alarms_settings.xml atomically; a failure keeps the old file. True when
  // the file was written. The first failure after a write that succeeded (or the
  // first of the run) is said, with the file's path and the reason, as
  // "vigilor: the settings cannot be written to <path>: <reason>"; the failures after
  // it are not, until a write succeeds again, which is said as
  // "vigilor: the settings are written to <path> again".
  bool SaveSettings();
  // Whether the last SaveSettings failed; false before the first.
  bool LastSaveFailed() const { return saveFailing_; }

  // A document was saved (or let go) by the host: the engine reads it again. A failure
  // to read it passes on as VigilorException.
  void OnFileSaved(const std::wstring& path);

  // The local wall-clock time of the application's clock (see WallClock).
  std::int64_t Now() const;

  // The engine's forwarders: every listener's operation, on the calling thread.
  void FireFilesReloaded();
  void FireFileAdded(const std::filesystem::path& path);
  void FireFileRemoved(const std::filesystem::path& path);
  void FireFileChanged(const std::filesystem::path& path);
  void FireAlarmIgnored(const AlarmId_t& id, bool ignored);

 private:
  friend class NotificationEvents;

  void AddListener(NotificationEvents* listener);
  void RemoveListener(NotificationEvents* listener);
  bool IsListening(NotificationEvents* listener, std::uint64_t serial);
  // Calls tell on every listener of a snapshot that is still registered when its turn
  // comes.
  void ForEachListener(const std::function<void(NotificationEvents&)>& tell);
  // One line to report_, else to standard error; nothing it throws leaves it.
  void Say(const std::string& line);

  std::recursive_mutex appLock_;
  SettingsCtx settings_;
  const WallClock clock_;
  const std::function<std::filesystem::path()> settingsPath_;
  const std::function<void(const std::string& line)> report_;
  // Set by a SaveSettings that failed, cleared by one that succeeded.
  bool saveFailing_ = false;
  // Set when the settings file existed but could not be read whole.
  bool settingsFileUnreadable_ = false;

  // Each listener with the number of its registration, so that a listener created
  // at the address of one destroyed during a walk is not taken for it.
  std::mutex listenersLock_;
  std::map<NotificationEvents*, std::uint64_t> listeners_;
  std::uint64_t nextListenerSerial_ = 0;

  std::unique_ptr<AlarmsManager> alarmsManager_;
};

}  // namespace CorvantiPellora::Tocsinet
