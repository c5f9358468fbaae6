#include "vigilor/app/startup.h"

#include <time.h>

#include <exception>
#include <optional>
#include <utility>

#include "language/language_manager.h"
#include "platform/message_endpoint.h"
#include "platform/named_lock.h"
#include "platform/registry_store.h"
#include "platform/runtime_folder.h"
#include "platform/window_messages_protocol.h"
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

// Sends WM_USER to the running program's window, if there is one; whatever it
// answers, and however late, it is the running program.
bool TellWindow(const std::filesystem::path& runtime) {
  const std::optional<std::filesystem::path> running =
      Platform::FindEndpoint(Platform::kHidenWindowClass, Platform::kHidenWindowTitle, runtime);
  if (!running) return false;
  Platform::WindowMessage message;
  message.message = Platform::WM_USER;
  Platform::SendMessage(*running, message);
  return true;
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

bool VigilorStartup::TellRunningInstance() {
  const Clock::time_point giveUp = Clock::now() + folders_.startingWait;
  for (;;) {
    std::optional<Platform::NamedLock> lock;
    try {
      lock.emplace(folders_.runtime.empty() ? Platform::NamedLock::Create(kInstanceLockName)
                                            : Platform::NamedLock::Create(kInstanceLockName, folders_.runtime));
      if (lock->owned()) {
        instanceLock_ = std::move(lock);
        // The lock is this start's: only a program of a build without it can run.
        return TellWindow(folders_.runtime);
      }
      if (TellWindow(folders_.runtime)) return true;
    } catch (const std::exception&) {
      // No runtime folder: no program can be running in it either.
      return false;
    }
    // The holder has not made its window yet, or cannot: never a second program.
    if (Clock::now() >= giveUp) return true;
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
