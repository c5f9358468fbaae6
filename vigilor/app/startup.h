#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named_lock.h"
#include "vigilor/hiden_window.h"

namespace CorvantiPellora::Platform {
class RegistryStore;
}

namespace CorvantiPellora::Tocsinet {

// The lock that the language programs of the suite take while one of them reads the
// shared language settings.
inline constexpr std::wstring_view kLanguageLockName = L"EF7394B0-3072-4018-AB5E-62E1C79740BC";
// Held by the running program from its single-instance test until its hidden window
// is closed, in the folder of its settings file.
inline constexpr std::wstring_view kInstanceLockName = L"Vigilor instance {A3346436-3E5C-4016-A3FC-0F13C4EC42FD}";
// The current user's key that holds them.
inline constexpr std::wstring_view kLanguageSettingsKey = L"Software\\Corvanti\\Corvanti Pellora\\LanguageLib";

struct LanguageSettings {
  std::int32_t language = 1;
  std::int32_t dateFormat = 1;
  std::int32_t timeFormat = 1;
};

// The three REG_DWORD values "ActiveLanguageValue", "ActiveDateFormat" and
// "ActiveTimeFormat" of kLanguageSettingsKey in registry, each 1 when it is missing or
// of another type. While another process (or handle) holds kLanguageLockName in
// lockFolder, the registry is not read and all three are 1. A lock that cannot be made
// at all does not stop the read. Nothing is written. The lock is held while
// whileLocked, if given, uses the values.
LanguageSettings ReadLanguageSettings(const Platform::RegistryStore& registry, const std::filesystem::path& lockFolder,
                                      const std::function<void(const LanguageSettings&)>& whileLocked = {});

// The program's start-up and exit, in their order; the windows are the subclass's.
//
// InitInstance: the language settings handed to the language library; the
// single-instance test (a running program's hidden window is sent WM_USER and start-up
// ends); the main frame; the hidden window, whose WM_USER shows the main frame and
// whose quit message ends the program; the main frame minimized; the settings and
// documents loaded. ExitInstance writes the settings file only when the hidden window
// was made, so a second start or a start that failed early leaves it untouched; an
// unreadable settings file is kept beside it as .bad by the engine.
//
// The settings folder is looked up (and made) by the single-instance test; when it is a
// link that leads to no folder, start-up ends there with settingsFolderRefused() set.
//
// One program at a time: the single-instance test takes kInstanceLockName beside the
// settings file (in the runtime folder only when that cannot be, and then it runs only
// while none is held beside the settings; the other way round likewise), and the hidden
// window keeps it until it is closed (HidenWindow::Close, DestroyHiddenWindow). A
// start that finds the lock held never runs beside its holder: it tells the holder's
// window, found in any runtime folder of this user, and leaves once that answers. A
// holder still starting is waited for up to startingWait; one whose window does not
// answer WM_USER (a program writing its settings at its exit) is not asked again, and
// the start runs once the lock is let go. A start that still finds the lock held then
// says so on standard error and leaves with instanceUnreachable() set.
//
// Threads: the user-interface thread only. A CTocsinetApp must be live for LoadSettings
// and SaveSettings.
class VigilorStartup {
 public:
  struct Folders {
    // Where the language lock and the hidden windows live; the runtime folder when empty.
    std::filesystem::path runtime;
    // The "languages" folder beside the program when empty.
    std::filesystem::path languages;
    // How long a start waits for the window of a program that holds the instance lock.
    std::chrono::milliseconds startingWait{10000};
    // Where the instance lock lives; the folder of alarms_settings.xml when empty.
    std::filesystem::path instanceLock{};
  };

  VigilorStartup() : VigilorStartup(Folders{}) {}
  explicit VigilorStartup(Folders folders);
  VigilorStartup(const VigilorStartup&) = delete;
  VigilorStartup& operator=(const VigilorStartup&) = delete;
  virtual ~VigilorStartup();

  // False when start-up ended early: a program already ran, or the main frame could
  // not be made.
  bool InitInstance();
  // Safe after a failed InitInstance; the hidden window is gone afterwards.
  void ExitInstance();

  // Null before InitInstance made it and after ExitInstance.
  HidenWindow* hiddenWindow() const { return hiddenWindow_.get(); }
  const Folders& folders() const { return folders_; }
  // Set when InitInstance ended because a program runs that this start could not
  // reach: its process should exit with a failure.
  bool instanceUnreachable() const { return instanceUnreachable_; }
  // Set when InitInstance ended because the settings folder is a link that leads to
  // no folder (said on standard error, nothing written): its process should exit with
  // a failure.
  bool settingsFolderRefused() const { return settingsFolderRefused_; }

 protected:
  // Each step of InitInstance, in order; the defaults do the work named.
  virtual void ApplyLanguageSettings();
  // Sends WM_USER to a running program's hidden window; true when one runs or starts
  // (the instance lock is held elsewhere). Otherwise the lock is this start's from here.
  virtual bool TellRunningInstance();
  // The instance lock in folder, created; else (folder empty or unable to hold it,
  // its file system full for one) the fallback lock in the runtime folder, with
  // fallback set; nothing when neither can be made.
  std::optional<Platform::NamedLock> TakeInstanceLock(const std::filesystem::path& folder, bool& fallback) const;
  // Whether another handle holds the lock that a start holding the other one does not
  // have: the fallback lock while it holds the one in folder, the one in folder while
  // it holds the fallback. A lock that cannot be made counts as free; one that can is
  // let go at once.
  bool OtherInstanceLockHeld(const std::filesystem::path& folder, bool holdingFallback) const;
  // False when the frame cannot be made.
  virtual bool CreateMainFrame() = 0;
  // Makes the hidden window in the runtime folder, served by descriptor.
  virtual void CreateHiddenWindow();
  virtual void MinimizeMainFrame() = 0;
  virtual void LoadSettings();
  // Steps of ExitInstance.
  virtual void SaveSettings();
  virtual void DestroyHiddenWindow();

  // What the hidden window's messages ask for.
  virtual void ShowMainFrame() = 0;
  virtual void Quit() = 0;

 private:
  Folders folders_;
  // From the single-instance test until the hidden window takes it.
  std::optional<Platform::NamedLock> instanceLock_;
  std::unique_ptr<HidenWindow> hiddenWindow_;
  bool instanceUnreachable_ = false;
  bool settingsFolderRefused_ = false;

  // Says on standard error that a running program cannot be reached, and marks it.
  void ReportUnreachable(bool unanswered);
  // Says on standard error why the settings folder cannot be used, and marks it.
  void ReportSettingsFolderRefused(const std::string& reason);
};

}  // namespace CorvantiPellora::Tocsinet
