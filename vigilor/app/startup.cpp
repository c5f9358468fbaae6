#include "vigilor/app/startup.h"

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

using Platform::RegistryData;
using Platform::RegistryStore;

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
  if (TellRunningInstance()) return false;
  if (!CreateMainFrame()) return false;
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
  std::optional<std::filesystem::path> running;
  try {
    running = Platform::FindEndpoint(Platform::kHidenWindowClass, Platform::kHidenWindowTitle, folders_.runtime);
  } catch (const std::exception&) {
    // No runtime folder: no program can be running in it either.
    return false;
  }
  if (!running) return false;
  Platform::WindowMessage message;
  message.message = Platform::WM_USER;
  Platform::SendMessage(*running, message);
  return true;
}

void VigilorStartup::CreateHiddenWindow() {
  hiddenWindow_ = std::make_unique<HidenWindow>();
  hiddenWindow_->SetShowMainWindow([this] { ShowMainFrame(); });
  hiddenWindow_->SetQuit([this] { Quit(); });
  hiddenWindow_->Initialize(HidenWindow::MessageEndpoint::Serving::kByDescriptor, folders_.runtime);
}

void VigilorStartup::LoadSettings() { CTocsinetApp::Current().LoadSettings(); }

void VigilorStartup::SaveSettings() { CTocsinetApp::Current().SaveSettings(); }

void VigilorStartup::DestroyHiddenWindow() { hiddenWindow_.reset(); }

}  // namespace CorvantiPellora::Tocsinet
