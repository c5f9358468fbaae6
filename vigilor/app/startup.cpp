#include "vigilor/app/startup.h"

#include <time.h>

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/base_exception.h"
#include "language/language_manager.h"
#include "platform/message_endpoint.h"
#include "platform/named_lock.h"
#include "platform/registry_store.h"
#include "platform/runtime_folder.h"
#include "platform/window_messages_protocol.h"
#include "vigilor/alarms_settings_file.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Clock = std::chrono::steady_clock;
using Platform::RegistryData;
using Platform::RegistryStore;

// How often a start looks again for the window of a program that is starting.
constexpr std::chrono::milliseconds kStartingPoll{20};

void Pause(std::chrono::milliseconds length) {
  const std::chrono::nanoseconds whole(length);
  timespec rest{};
  rest.tv_sec = static_cast<time_t>(whole.count() / 1000000000);
  rest.tv_nsec = static_cast<long>(whole.count() % 1000000000);
  while (::nanosleep(&rest, &rest) != 0) {
  }
}

enum class Told { kNoWindow, kAnswered, kNoAnswer };

// Sends WM_USER to the running program's window, if there is one (in any runtime
// folder of this user unless one is given).
Told TellWindow(const std::filesystem::path& runtime) {
  const std::optional<std::filesystem::path> running =
      Platform::FindEndpoint(Platform::kHidenWindowClass, Platform::kHidenWindowTitle, runtime);
  if (!running) return Told::kNoWindow;
  Platform::WindowMessage message;
  message.message = Platform::WM_USER;
  const Platform::SendResult result =
      Platform::SendMessageTimeout(*running, message, Platform::DefaultSendTimeout());
  return result.status == Platform::SendStatus::kAnswered ? Told::kAnswered : Told::kNoAnswer;
}

void ReadDword(const RegistryStore& registry, std::wstring_view valueName, std::int32_t& target) {
  RegistryData data;
  if (registry.QueryValue(kLanguageSettingsKey, valueName, data) != RegistryStore::kSuccess) return;
  if (const auto* number = std::get_if<std::uint32_t>(&data)) target = static_cast<std::int32_t>(*number);
}

}  // namespace

LanguageSettings ReadLanguageSettings(const RegistryStore& registry, const std::filesystem::path& lockFolder,
                                      const std::function<void(const LanguageSettings&)>& whileLocked) {
  LanguageSettings settings;
  // Without a lock the registry is read anyway: the lock only keeps two programs of
  // the suite from reading while another one is still setting itself up.
  std::optional<Platform::NamedLock> lock;
  try {
    lock.emplace(lockFolder.empty() ? Platform::NamedLock::Create(kLanguageLockName)
                                    : Platform::NamedLock::Create(kLanguageLockName, lockFolder));
  } catch (const std::exception&) {
  }
  const bool heldElsewhere = lock && lock->existed();
  if (!heldElsewhere && registry.OpenKey(kLanguageSettingsKey) == RegistryStore::kSuccess) {
    ReadDword(registry, L"ActiveLanguageValue", settings.language);
    ReadDword(registry, L"ActiveDateFormat", settings.dateFormat);
    ReadDword(registry, L"ActiveTimeFormat", settings.timeFormat);
  }
  if (whileLocked) whileLocked(settings);
  return settings;
}

VigilorStartup::VigilorStartup(Folders folders) : folders_(std::move(folders)) {}

VigilorStartup::~VigilorStartup() = default;

bool VigilorStartup::InitInstance() {
  ApplyLanguageSettings();
  if (TellRunningInstance()) {
    instanceLock_.reset();
    return false;
  }
  if (!CreateMainFrame()) {
    instanceLock_.reset();
    return false;
  }
  CreateHiddenWindow();
  MinimizeMainFrame();
  LoadSettings();
  return true;
}

void VigilorStartup::ExitInstance() {
  if (!hiddenWindow_) return;
  SaveSettings();
  DestroyHiddenWindow();
}

void VigilorStartup::ApplyLanguageSettings() {
  auto& manager = LanguageLib::LanguageManager::Instance();
  if (folders_.languages.empty()) {
    manager.Init();
  } else {
    manager.Init(folders_.languages);
  }
  const RegistryStore registry(Platform::RegistryRoot::kCurrentUser);
  ReadLanguageSettings(registry, folders_.runtime, [&manager](const LanguageSettings& settings) {
    manager.SetFormats(settings.dateFormat, settings.timeFormat);
    manager.SetLanguage(settings.language);
  });
}

std::optional<Platform::NamedLock> VigilorStartup::TakeInstanceLock(const std::filesystem::path& folder,
                                                                    bool& fallback) const {
  fallback = false;
  if (!folder.empty()) {
    try {
      return Platform::NamedLock::Create(kInstanceLockName, folder);
    } catch (const std::exception&) {
    }
  }
  fallback = true;
  try {
    return folders_.runtime.empty() ? Platform::NamedLock::Create(kInstanceLockName)
                                    : Platform::NamedLock::Create(kInstanceLockName, folders_.runtime);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool VigilorStartup::OtherInstanceLockHeld(const std::filesystem::path& folder, bool holdingFallback) const {
  if (folder.empty()) return false;  // no lock beside the settings can exist
  try {
    const std::filesystem::path runtime =
        folders_.runtime.empty() ? Platform::RuntimeFolder().path() : folders_.runtime;
    std::error_code error;
    // One folder for both: the lock held is the other one too.
    if (std::filesystem::equivalent(folder, runtime, error)) return false;
    // Only looked at: a lock that can be had now is let go at once.
    return Platform::NamedLock::Create(kInstanceLockName, holdingFallback ? folder : runtime).existed();
  } catch (const std::exception&) {
    return false;  // it cannot exist, so nobody holds it
  }
}

void VigilorStartup::ReportUnreachable(bool unanswered) {
  instanceUnreachable_ = true;
  std::cerr << (unanswered ? "vigilor: a Vigilor of this user runs but does not answer; this start ends\n"
                           : "vigilor: a Vigilor of this user runs but its window for other programs cannot "
                             "be found; this start ends\n");
}

void VigilorStartup::ReportSettingsFolderRefused(const std::string& reason) {
  settingsFolderRefused_ = true;
  std::cerr << "vigilor: " << reason << "; this start ends and writes nothing (mount the drive or mend the link, "
            << "then start again)\n";
}

bool VigilorStartup::TellRunningInstance() {
  const Clock::time_point giveUp = Clock::now() + folders_.startingWait;
  // Set once a WM_USER went out and got no answer: a program busy with its exit is
  // not asked again, only its lock is watched.
  bool unanswered = false;
  // Beside the settings, where neither another user nor the state of the runtime
  // folder can keep the lock from being taken; looked up once, as the look-up may
  // create the folder.
  std::filesystem::path lockFolder = folders_.instanceLock;
  if (lockFolder.empty()) {
    try {
      lockFolder = GetAlarmsSettingsPath().parent_path();
    } catch (const CPCommon::BaseException& refused) {
      // A settings link that leads nowhere yet: running would write settings that are
      // not the user's.
      ReportSettingsFolderRefused(refused.what());
      return true;
    } catch (const std::exception&) {
    }
  }
  for (;;) {
    bool fallback = false;
    std::optional<Platform::NamedLock> lock = TakeInstanceLock(lockFolder, fallback);
    // No lock can be had anywhere: nothing tells whether a program runs.
    if (!lock) return TellWindow(folders_.runtime) == Told::kAnswered;
    // The two locks are taken where each can be: a start that took one runs only while
    // the other is free, so two starts that each got a different one (the settings'
    // file system full for one of them) never both run. The one let go here is taken
    // again by the next round, where the other start may have let its own go.
    if (lock->owned() && OtherInstanceLockHeld(lockFolder, fallback)) lock.reset();
    if (lock && lock->owned()) {
      instanceLock_ = std::move(lock);
      // The lock is this start's: only a program of an older build, which kept its
      // lock elsewhere, can run; it is told and left running.
      const Told told = TellWindow(folders_.runtime);
      if (told == Told::kNoWindow) return false;
      instanceLock_.reset();
      if (told == Told::kNoAnswer) ReportUnreachable(true);
      return true;
    }
    lock.reset();
    if (!unanswered) {
      const Told told = TellWindow(folders_.runtime);
      if (told == Told::kAnswered) return true;
      unanswered = told == Told::kNoAnswer;
    }
    // The holder has not made its window yet, cannot, or is ending: never a second
    // program, and no silent leave either.
    if (Clock::now() >= giveUp) {
      ReportUnreachable(unanswered);
      return true;
    }
    Pause(kStartingPoll);
  }
}

void VigilorStartup::CreateHiddenWindow() {
  hiddenWindow_ = std::make_unique<HidenWindow>();
  hiddenWindow_->SetShowMainWindow([this] { ShowMainFrame(); });
  hiddenWindow_->SetQuit([this] { Quit(); });
  hiddenWindow_->Initialize(HidenWindow::MessageEndpoint::Serving::kByDescriptor, folders_.runtime);
  // Held even when the window could not be made: this start is still the one that runs.
  if (instanceLock_) hiddenWindow_->KeepInstanceLock(std::move(*instanceLock_));
  instanceLock_.reset();
}

void VigilorStartup::LoadSettings() { CTocsinetApp::Current().LoadSettings(); }

void VigilorStartup::SaveSettings() { CTocsinetApp::Current().SaveSettings(); }

void VigilorStartup::DestroyHiddenWindow() { hiddenWindow_.reset(); }

}  // namespace CorvantiPellora::Tocsinet
