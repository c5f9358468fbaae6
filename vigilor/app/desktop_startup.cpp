#include "vigilor/app/desktop_startup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

#include "vigilor/app/display_loss.h"
#include "vigilor/app/quit_signals.h"
#include "vigilor/app/settings_autosave.h"
#include "vigilor/gui/main_frame.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {

DesktopStartup::DesktopStartup(Folders folders) : VigilorStartup(std::move(folders)) {}

// The frame goes after the hidden window, so a message that arrives while the
// program ends finds no frame half torn down.
DesktopStartup::~DesktopStartup() {
  displayLoss_.reset();
  autosave_.reset();
  quitSignals_.reset();
  DestroyHiddenWindow();
  frame_.reset();
}

bool DesktopStartup::CreateMainFrame() {
  try {
    frame_ = std::make_unique<Gui::CMainFrame>();
    frame_->Create();
  } catch (const std::exception& error) {
    std::cerr << "vigilor: the main window cannot be built: " << error.what() << "\n";
    frame_.reset();
    frameFailed_ = true;
    return false;
  }
  try {
    quitSignals_ = std::make_unique<QuitSignals>([this](int) { Quit(); });
  } catch (const std::exception& error) {
    std::cerr << "vigilor: " << error.what() << "; a signal ends the program without writing its settings\n";
  }
  displayLoss_ = std::make_unique<DisplayLoss>([this] { EndWithoutDisplay(); });
#ifndef QT_NO_SESSIONMANAGER
  // The desktop session ends: the program leaves as the quit message has it leave.
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, qGuiApp, [this](QSessionManager&) { Quit(); });
#endif
  return true;
}

void DesktopStartup::CreateHiddenWindow() {
  VigilorStartup::CreateHiddenWindow();
  const int descriptor = hiddenWindow()->Descriptor();
  if (descriptor < 0) {
    std::cerr << "vigilor: the window for other programs cannot be made (" << hiddenWindow()->failure()
              << "); the add-in cannot reach this program\n";
    return;
  }
  hiddenWindowNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(hiddenWindowNotifier_.get(), &QSocketNotifier::activated, [this] {
    if (HidenWindow* window = hiddenWindow()) window->Dispatch();
  });
}

void DesktopStartup::MinimizeMainFrame() { frame_->MinimizeToTray(); }

// Made after the load, which would only write back what it read.
void DesktopStartup::LoadSettings() {
  VigilorStartup::LoadSettings();
  autosave_ = std::make_unique<SettingsAutosave>([this] {
    if (hiddenWindow() != nullptr) VigilorStartup::SaveSettings();
  });
}

void DesktopStartup::DestroyHiddenWindow() {
  hiddenWindowNotifier_.reset();
  VigilorStartup::DestroyHiddenWindow();
}

void DesktopStartup::ShowMainFrame() {
  if (frame_) frame_->RestoreFromTray();
}

// The settings are written after the loop ends, so everything the user sees has gone
// first: the tray icon, the popups, the window. The waits come after the settings.
void DesktopStartup::Quit() {
  autosave_.reset();
  if (frame_) frame_->ShutDown();
  QCoreApplication::exit(0);
}

void DesktopStartup::EndWithoutDisplay() {
  QuitSignals::BeginEnd();
  ExitInstance();
  QuitSignals::SettingsWritten();
  if (frame_) frame_->FinishDelivery(true);
  std::fflush(nullptr);
  // Never Qt's exit: it would run the static destructors, Textwire's and Postvane's
  // unloading among them, under a send or a pass that may still run.
  std::_Exit(1);
}

bool DesktopStartup::FinishDelivery() {
  autosave_.reset();
  return frame_ ? frame_->FinishDelivery() : true;
}

}  // namespace CorvantiPellora::Tocsinet
