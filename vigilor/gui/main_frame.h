#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QMainWindow>

#include "common/module_handle.h"
#include "language/multi_language_element.h"
#include "postvane/iemail_manager.h"
#include "vigilor/alarm_delivery.h"
#include "vigilor/fired_alarm.h"
#include "vigilor/gui/alarm_window_manager.h"
#include "vigilor/gui/main_window_workspace.h"
#include "vigilor/notification_events.h"
#include "vigilor/sms_sync_worker.h"

class QAction;
class QCloseEvent;
class QEvent;
class QHideEvent;
class QMoveEvent;
class QResizeEvent;
class QTimer;

namespace CorvantiPellora::Tocsinet::Gui {

class AlarmsView;
class GlobalHotKey;

namespace Controls {
class TrayMenu;
}

// The command ids of the menus, the toolbar and the tray menu.
namespace Commands {
inline constexpr int kAddFile = 32855;
inline constexpr int kRemoveFile = 32856;
inline constexpr int kReplay = 32857;
inline constexpr int kExit = 32858;
inline constexpr int kPreferences = 32859;
inline constexpr int kAbout = 32860;
inline constexpr int kShowWindow = 32861;
}  // namespace Commands

// What the frame takes from the machine; empty members take the desktop's.
struct MainFrameEnvironment {
  // Loaded with ModuleHandle from the program's folder; "libPostvane.so" when empty.
  std::wstring postvaneFile;
  // The popup manager's services; DesktopAlarmWindowServices() when popups is empty.
  AlarmWindowServices popupServices;
  // The global hot key; X11GlobalHotKey on X11, none elsewhere, when null.
  std::shared_ptr<GlobalHotKey> hotKey;
  // Whether a notification area exists; QSystemTrayIcon::isSystemTrayAvailable
  // when empty.
  std::function<bool()> trayAvailable;
  // The SMS passes' component; SmsAlarmSync::Instance when empty.
  SmsComponentSource smsComponent;
  // Shows the About dialog; a modal CAboutDlg when empty.
  std::function<void(QWidget* parent)> showAbout;
  // alarms_settings.xml, beside which email_settings.xml lies; GetAlarmsSettingsPath
  // when empty. Asked once, when the frame is built.
  std::function<std::filesystem::path()> alarmsSettingsPath;
  // Where delivery says what it could not send; standard error when empty.
  std::function<void(const std::string& line)> deliveryReport;
  // The file that keeps the window's place and size and the lists' widths from one
  // run to the next; WorkspaceFileBeside(alarmsSettingsPath()) when empty. Asked once,
  // by Create.
  std::function<std::filesystem::path()> workspaceFile;
};

// Vigilor's main window: menus, toolbar, status bar and the document and alarm
// lists, the tray icon with its menu, the popups with their 10-second refresh and the
// global hot key. It binds Postvane for the alarm delivery (AlarmDelivery, headless),
// which it feeds at every refresh and engine event; the popups only display.
//
// The window normally sits behind its tray icon: minimizing or closing it hides it,
// the tray's double click or its Show entry brings it back, and only Exit ends the
// program. Where no notification area exists the window is never hidden (a line on
// standard error says why), so it stays reachable.
//
// Needs a live CTocsinetApp and a QApplication for its whole life. User-interface
// thread only; the delivery's threads are its own. No exception escapes the timer or
// the engine callbacks.
class CMainFrame : public QMainWindow, public LanguageLib::MultiLanguageElement, public NotificationEvents {
  Q_OBJECT

 public:
  static constexpr int kTimerMilliseconds = 10000;

  // Binds Postvane (ModuleHandle::Load, then its export "GetEmailManager") and reads
  // the stored look. Throws Win32Exception when the library cannot be loaded or has
  // no such export; the frame is then not built.
  explicit CMainFrame(MainFrameEnvironment environment = {});
  ~CMainFrame() override;

  // Builds the window's parts: view, menus, toolbar, status bar, the look, the tray
  // icon, the texts and the 10-second timer. Call once, before showing the window.
  void Create();

  // Writes the window's place and size, the document list's width and the alarm
  // columns' widths (those the user set) to the workspace file when they changed
  // since the last write. Runs by itself a second after the user moved or sized
  // something, and whenever the window hides. A maximized or minimized window keeps
  // the place it had before.
  void SaveWorkspace();
  const std::filesystem::path& WorkspaceFile() const { return workspaceFile_; }

  // Minimizes the window, which hides it behind the tray icon when there is one.
  void MinimizeToTray();
  // Shows the window in its normal state, in front, and redraws it at once.
  void RestoreFromTray();

  // Exit's steps that wait for nothing, without ending the event loop: the tray icon
  // is removed, the timer stops, every popup closes, the window hides, and nothing
  // is delivered any more but what was handed over. Idempotent; the destructor runs
  // it too. For the quit message and the signals, which leave the program as Exit
  // does.
  void ShutDown();
  // File > Exit and the tray's Exit: ShutDown, then the event loop ends. The program
  // then writes its settings and lets go of its hidden window before it waits for
  // the delivery (FinishDelivery).
  void Exit();
  // The last step of an exit, after the settings are written: the SMS call in
  // progress is cut short (SmsAlarmSync::EndCalls, when the passes use the process's
  // component), then the mail and the SMS pass are waited for, kMailAtExit at most
  // in all (see AlarmDelivery::Finish). False when a send or a pass was left
  // running: the process must then end without unloading the libraries
  // (std::_Exit). With displayGone the display has gone away: nothing is asked of it
  // (no tray, popup or window call), only the delivery is finished.
  bool FinishDelivery(bool displayGone = false);

  // One tick of the 10-second timer: the popups and the delivery are refreshed.
  void OnTimer();
  void RetryFailedSmsPass();
  // File > Replay, the tray's Replay and the hot key: every popup shows again.
  void Replay();
  // Options > Preferences: the settings dialog on a copy of the settings.
  void OnPreferences();

  // The popup refresh, the delivery's refresh (the mail of the alarms just due), then
  // one SMS pass; a failure of one leaves the others to run.
  void RefreshAlarms();
  // Switches to the look of the command (32826 to 32835) and stores it; other ids
  // change no look but are stored.
  void ApplyLook(unsigned id);
  int Look() const { return look_; }

  void OnFilesReloaded() override;
  void OnFileAdded(const std::filesystem::path& path) override;
  void OnFileRemoved(const std::filesystem::path& path) override;
  void OnFileChanged(const std::filesystem::path& path) override;
  void OnSettingsChanged(SettingsChange change) override;
  void OnAlarmIgnored(const AlarmId_t& id, bool ignored) override;

  void OnLanguageChanged() override;

  // The action of a command id, or null.
  QAction* Action(int commandId) const;
  AlarmWindowManager& Popups() { return *popups_; }
  AlarmsView* View() const { return view_; }
  Controls::TrayMenu& Tray() { return *tray_; }
  AlarmDelivery& Delivery() { return *delivery_; }
  // Blocks until every e-mail handed off so far has been sent or has failed.
  void WaitForEmails();
  // Blocks until no SMS pass runs or waits.
  void WaitForSmsWorkers();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Gives the window, the document list and the alarm columns what the workspace
  // file kept; a window of the default size, centred, when it kept none or kept a
  // place on no screen.
  void RestoreWorkspace();
  QSize DefaultWindowSize() const;
  void ScheduleWorkspaceSave();

  bool TrayAvailable() const;
  void ReportNoTray();
  void BuildActions();
  // A command of the tray menu, by its id.
  void OnCommand(int commandId);
  QAction* MakeAction(int commandId, const std::function<void()>& handler);
  // Runs a handler at a boundary that nothing may cross.
  void Guarded(const char* what, const std::function<void()>& handler) noexcept;

  MainFrameEnvironment environment_;
  int look_ = 0;
  AlarmsView* view_ = nullptr;
  std::unique_ptr<Controls::TrayMenu> tray_;
  std::unique_ptr<AlarmWindowManager> popups_;
  CPCommon::ModuleHandle postvane_;
  Postvane::GetEmailManagerFunction* emailFactory_ = nullptr;
  std::shared_ptr<GlobalHotKey> hotKey_;
  std::unique_ptr<AlarmDelivery> delivery_;
  QTimer* timer_ = nullptr;
  bool created_ = false;
  bool shutDown_ = false;
  // The passes use SmsAlarmSync::Instance, whose calls the end may cut.
  bool usesProcessSms_ = false;
  // Set by a pass whose calls did not all reach the service (it or its proxy not
  // listening yet, Textwire missing): the timer starts the pass again, at a growing
  // number of its ticks, so the SMS alarms do not wait for the next engine event.
  std::shared_ptr<std::atomic<bool>> smsPassFailed_ = std::make_shared<std::atomic<bool>>(false);
  int smsRetryTicks_ = 0;
  int smsRetryEvery_ = 1;
  bool noTrayReported_ = false;

  // Looked up once, when the frame is built: the look-up may create folders.
  std::filesystem::path alarmsSettingsFile_;
  std::filesystem::path workspaceFile_;
  QTimer* workspaceTimer_ = nullptr;
  std::optional<WindowPlace> windowPlace_;
  std::string workspaceWritten_;
  bool workspaceRestored_ = false;
  bool workspaceFailureReported_ = false;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
