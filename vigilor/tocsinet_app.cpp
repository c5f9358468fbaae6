/*
 * Runs the single live application object: the constructor claims a process-wide atomic slot and
 * builds the engine with callbacks that pass its events on to the registered listeners. The
 * destructor detaches every listener before it releases the engine and the slot. The settings live
 * in settings_ under the recursive appLock_: LoadSettings fills them from the file and hands the
 * watch list and ignored alarms to the engine, and SaveSettings writes them back. Each
 * notification walks a snapshot of the listeners and checks every entry's registration serial
 * again before calling it, so handlers may add or remove listeners during a walk.
 */
#include "vigilor/tocsinet_app.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "vigilor/alarms_settings_file.h"
#include "vigilor/document_key.h"

namespace CorvantiPellora::Tocsinet {
namespace {

// While this is non-null, the constructor's compare-exchange fails, so a second object cannot be
// built.
std::atomic<CTocsinetApp*> liveApp{nullptr};

}  // namespace

CTocsinetApp::CTocsinetApp() : CTocsinetApp(Environment{}) {}

CTocsinetApp::CTocsinetApp(Environment environment)
    : clock_(environment.clock ? std::move(environment.clock) : WallClock(&LocalWallClockNow)),
      settingsPath_(environment.settingsPath ? std::move(environment.settingsPath)
                                             : std::function<std::filesystem::path()>(&GetAlarmsSettingsPath)),
      report_(std::move(environment.report)) {
  CTocsinetApp* expected = nullptr;
  // Only the null-to-this exchange succeeds, so two threads constructing at once cannot both win.
  if (!liveApp.compare_exchange_strong(expected, this)) {
    throw std::logic_error("a CTocsinetApp exists already");
  }
  try {
    const AlarmsManagerCallbacks callbacks{
        .filesReloaded = [this] { FireFilesReloaded(); },
        .fileAdded = [this](const std::filesystem::path& path) { FireFileAdded(path); },
        .fileChanged = [this](const std::filesystem::path& path) { FireFileChanged(path); },
        .fileRemoved = [this](const std::filesystem::path& path) { FireFileRemoved(path); },
        .alarmIgnored = [this](const AlarmId_t& id, bool ignored) { FireAlarmIgnored(id, ignored); },
    };
    // The program's own opener reads the watch list in parallel.
    alarmsManager_ = environment.openDocument
                         ? std::make_unique<AlarmsManager>(callbacks, std::move(environment.openDocument))
                         : std::make_unique<AlarmsManager>(callbacks);
  } catch (...) {
    // A constructor that throws runs no destructor, so the slot must be freed here or every later
    // construction would fail.
    liveApp.store(nullptr);
    throw;
  }
}

CTocsinetApp::~CTocsinetApp() {
  {
    std::lock_guard guard(listenersLock_);
    // Listeners are dropped before the engine is reset, so any engine callback fired during its
    // teardown walks an empty map.
    for (const auto& [listener, serial] : listeners_) {
      listener->app_ = nullptr;
    }
    listeners_.clear();
  }
  alarmsManager_.reset();
  // Freed last, so Instance() still returns this object while the engine is being destroyed.
  liveApp.store(nullptr);
}

CTocsinetApp* CTocsinetApp::Instance() {
  return liveApp.load();
}

CTocsinetApp& CTocsinetApp::Current() {
  CTocsinetApp* app = liveApp.load();
  if (app == nullptr) {
    throw std::logic_error("no CTocsinetApp exists");
  }
  return *app;
}

AlarmsManager* CTocsinetApp::GetAlarmsManager() {
  std::lock_guard guard(appLock_);
  return alarmsManager_.get();
}

SettingsCtx CTocsinetApp::GetSettings() {
  std::lock_guard guard(appLock_);
  return settings_;
}

void CTocsinetApp::SetSettings(const SettingsCtx& settings) {
  std::lock_guard guard(appLock_);
  // Here change is zero only when the records are identical, and then no listener is called.
  const SettingsChange change = DiffSettings(settings_, settings);
  settings_ = settings;
  if (change != 0) {
    ForEachListener([change](NotificationEvents& listener) { listener.OnSettingsChanged(change); });
  }
}

void CTocsinetApp::LoadSettings() {
  std::filesystem::path path;
  try {
    // When the path cannot be determined, nothing is loaded and the settings and engine stay as
    // they were.
    path = settingsPath_();
  } catch (const std::exception&) {
    return;
  }
  PathList files;
  // Starting from the current record, any field the file lacks or fails before keeps its present
  // value.
  SettingsCtx settings = GetSettings();
  AlarmIdSet ignored;
  const AlarmsSettingsFile::ReadResult read = AlarmsSettingsFile::Read(path, files, settings, ignored);
  if (!read.exists) {
    return;
  }
  // The flag is passed to the next Write, which keeps the damaged file.
  settingsFileUnreadable_ = !read.Complete();
  {
    std::lock_guard guard(appLock_);
    settings_ = settings;  // fields read before a failure keep the values read
  }
  // A watch list read whole is loaded even when the settings after it are damaged:
  // dropping it would write a file without documents at exit.
  if (!read.files) {
    return;
  }
  AlarmsManager* engine = GetAlarmsManager();
  if (read.ignored) {
    engine->SetIgnoredAlarms(ignored);
  }
  try {
    engine->SetFiles(files);
  } catch (const std::exception&) {
    // The read settings are already stored, but listeners hear nothing when the documents fail to
    // load.
    return;
  }
  ForEachListener([](NotificationEvents& listener) { listener.OnSettingsChanged(SettingsChangeBits::kAll); });
}

bool CTocsinetApp::SaveSettings() {
  std::filesystem::path path;
  std::string reason;
  try {
    path = settingsPath_();
    AlarmsManager* engine = GetAlarmsManager();
    const PathList files = engine->GetFiles();
    const AlarmIdSet ignored = engine->GetIgnoredAlarms();
    std::error_code failure;
    if (AlarmsSettingsFile::Write(path, files, GetSettings(), ignored, settingsFileUnreadable_, &failure)) {
      settingsFileUnreadable_ = false;
    } else {
      reason = failure.message();
    }
  } catch (const std::exception& error) {
    reason = error.what();
  }
  // A false Write and a thrown exception both fill reason, so an empty reason means success.
  const bool written = reason.empty();
  // Said when the state changes only: the autosave tries again at every change, and
  // a folder that stays unwritable would otherwise say so every few seconds.
  if (written == saveFailing_) {
    // The path stays empty when settingsPath_ threw, so the message then leaves out the " to
    // <path>" part.
    const std::string where = path.empty() ? std::string() : " to " + path.string();
    Say(written ? "vigilor: the settings are written" + where + " again"
                : "vigilor: the settings cannot be written" + where + ": " + reason);
  }
  saveFailing_ = !written;
  return written;
}

void CTocsinetApp::Say(const std::string& line) {
  try {
    // An exception from report_ drops the line instead of falling back to standard error.
    if (report_) {
      report_(line);
      return;
    }
  } catch (...) {
    return;
  }
  // One write per line, so that lines of other threads never cut into it.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void CTocsinetApp::OnFileSaved(const std::wstring& path) {
  GetAlarmsManager()->FileSaved(KeyPath(path));
}

std::int64_t CTocsinetApp::Now() const {
  return clock_();
}

void CTocsinetApp::FireFilesReloaded() {
  ForEachListener([](NotificationEvents& listener) { listener.OnFilesReloaded(); });
}

void CTocsinetApp::FireFileAdded(const std::filesystem::path& path) {
  ForEachListener([&path](NotificationEvents& listener) { listener.OnFileAdded(path); });
}

void CTocsinetApp::FireFileRemoved(const std::filesystem::path& path) {
  ForEachListener([&path](NotificationEvents& listener) { listener.OnFileRemoved(path); });
}

void CTocsinetApp::FireFileChanged(const std::filesystem::path& path) {
  ForEachListener([&path](NotificationEvents& listener) { listener.OnFileChanged(path); });
}

void CTocsinetApp::FireAlarmIgnored(const AlarmId_t& id, bool ignored) {
  ForEachListener([&id, ignored](NotificationEvents& listener) { listener.OnAlarmIgnored(id, ignored); });
}

void CTocsinetApp::AddListener(NotificationEvents* listener) {
  std::lock_guard guard(listenersLock_);
  // Every registration takes a new serial, even for a pointer already listed, so an entry re-added
  // during a walk is skipped by that walk's snapshot.
  listeners_[listener] = nextListenerSerial_++;
}

void CTocsinetApp::RemoveListener(NotificationEvents* listener) {
  std::lock_guard guard(listenersLock_);
  listeners_.erase(listener);
}

bool CTocsinetApp::IsListening(NotificationEvents* listener, std::uint64_t serial) {
  std::lock_guard guard(listenersLock_);
  const auto place = listeners_.find(listener);
  return place != listeners_.end() && place->second == serial;
}

void CTocsinetApp::ForEachListener(const std::function<void(NotificationEvents&)>& tell) {
  std::vector<std::pair<NotificationEvents*, std::uint64_t>> snapshot;
  {
    std::lock_guard guard(listenersLock_);
    // Handlers run after the lock is released, since they may call AddListener or RemoveListener,
    // which would deadlock on the non-recursive listenersLock_.
    snapshot.assign(listeners_.begin(), listeners_.end());
  }
  for (const auto& [listener, serial] : snapshot) {
    // A handler before this one may have destroyed it.
    if (IsListening(listener, serial)) {
      tell(*listener);
    }
  }
}

}  // namespace CorvantiPellora::Tocsinet
