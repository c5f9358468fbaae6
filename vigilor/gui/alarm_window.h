#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <QIcon>
#include <QWidget>

#include "vigilor/alarm_id.h"
#include "vigilor/alarm_time_window.h"
#include "vigilor/gui/alarm_window_interfaces.h"
#include "vigilor/gui/alarm_window_look.h"
#include "vigilor/gui/alarm_window_manager.h"

class QLabel;
class QTimer;
class QToolButton;

namespace CorvantiPellora::Tocsinet::Gui {

// One alarm's popup: a frameless window without a parent that stays on top, takes
// no focus when it appears and has no taskbar entry. It shows the program's icon, the
// alarm text, the document path as a link and a close button.
//
// Closing it (its close button, its auto-close, or any close request of the desktop)
// only hides it and records HiddenAt from its clock; the manager destroys it. The
// link calls the open function. It deletes itself after Destroy; deleted otherwise
// (when the application ends), it still calls the destroyed function first.
class AlarmWindow : public QWidget, public AlarmPopup {
  Q_OBJECT

 public:
  AlarmWindow(AlarmWindowFunctions functions, AlarmId_t id, WallClock clock);
  ~AlarmWindow() override;

  // The texts; the link shows document.
  void SetTexts(const std::wstring& text, const std::wstring& document);
  // Applies the settings, puts the window at point and shows it.
  void CreatePopup(const QPoint& point, const SettingsCtx& settings);

  const AlarmId_t& Id() const override { return id_; }
  const std::wstring& Document() const override { return document_; }
  std::int64_t HiddenAt() const override { return hiddenAt_; }
  bool IsVisible() const override { return isVisible(); }
  void ApplySettings(const SettingsCtx& settings) override;
  void Show() override;
  void Hide(std::int64_t now) override;
  int Width() const override { return frameGeometry().width(); }
  int Height() const override { return frameGeometry().height(); }
  void MoveTo(int left, int top) override { move(left, top); }
  int TitleHeight() const override;
  void Raise() override { raise(); }
  void Destroy() override;

  // The auto-close time in force (0: none), and whether its countdown runs.
  std::int64_t AutoCloseTime() const { return countdown_.Milliseconds(); }
  bool IsCountingDown() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Follow(AutoCloseCountdown::Action action);
  void CloseByUser();
  void OpenDocument();

  AlarmWindowFunctions functions_;
  const AlarmId_t id_;
  const WallClock clock_;
  std::wstring document_;
  std::int64_t hiddenAt_ = -1;
  AutoCloseCountdown countdown_;
  bool destroyed_ = false;

  QLabel* text_ = nullptr;
  QLabel* link_ = nullptr;
  QToolButton* close_ = nullptr;
  QTimer* autoClose_ = nullptr;
};

// Makes AlarmWindows; their close times come from clock.
class AlarmWindowFactory : public AlarmPopupFactory {
 public:
  explicit AlarmWindowFactory(WallClock clock);
  AlarmPopup* CreatePopup(AlarmWindowFunctions functions, const AlarmId_t& id, const std::wstring& document,
                          const std::wstring& text, const SettingsCtx& settings) override;

 private:
  WallClock clock_;
};

// The program's icon, shipped inside the program.
QIcon ProgramIcon();

// The primary screen's available area; empty without a screen.
ScreenRect DesktopWorkArea();

// The alarm sound shipped beside the program: sounds/alarm.wav in its folder.
std::filesystem::path AlarmSoundFile();

// How the desktop tells the user that a popup's document could not be opened: a line
// on standard error at once and a message box (object name "documentNotOpened") on
// the user-interface thread. The report returned may be called on any thread; once
// the application object is gone, only the line is written. Call this on the
// user-interface thread while a QApplication lives.
OpenDocumentExchange::FailureReport DesktopOpenFailureReport();

// The desktop's services for the popup manager: AlarmWindows on the live
// application's clock, the primary screen, the shipped sound through libcanberra,
// and the exchange over the runtime folder with xdg-open as the shell, whose failures
// DesktopOpenFailureReport tells.
AlarmWindowServices DesktopAlarmWindowServices();

}  // namespace CorvantiPellora::Tocsinet::Gui
