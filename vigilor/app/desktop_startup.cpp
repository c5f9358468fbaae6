#include "vigilor/app/desktop_startup.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <exception>
#include <iostream>
#include <utility>

#include "vigilor/gui/main_frame.h"

namespace CorvantiPellora::Tocsinet {

DesktopStartup::DesktopStartup(Folders folders) : VigilorStartup(std::move(folders)) {}

// The frame goes after the hidden window, so a message that arrives while the
// program ends finds no frame half torn down.
DesktopStartup::~DesktopStartup() {
  DestroyHiddenWindow();
  frame_.reset();
}

bool DesktopStartup::CreateMainFrame() {
  try {
    frame_ = std::make_unique<Gui::CMainFrame>();
    frame_->Create();
    return true;
  } catch (const std::exception& error) {
    std::cerr << "vigilor: the main window cannot be built: " << error.what() << "\n";
  }
  frame_.reset();
  frameFailed_ = true;
  return false;
}

void DesktopStartup::CreateHiddenWindow() {
  VigilorStartup::CreateHiddenWindow();
  const int descriptor = hiddenWindow()->Descriptor();
  if (descriptor < 0) {
    std::cerr << "vigilor: the window for other programs cannot be made; the add-in cannot reach this program\n";
    return;
  }
  hiddenWindowNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(hiddenWindowNotifier_.get(), &QSocketNotifier::activated, [this] {
    if (HidenWindow* window = hiddenWindow()) window->Dispatch();
  });
}

void DesktopStartup::MinimizeMainFrame() { frame_->MinimizeToTray(); }

void DesktopStartup::DestroyHiddenWindow() {
  hiddenWindowNotifier_.reset();
  VigilorStartup::DestroyHiddenWindow();
}

void DesktopStartup::ShowMainFrame() {
  if (frame_) frame_->RestoreFromTray();
}

// The settings are written after the loop ends, so everything Exit stops must have
// stopped first: the tray icon, the popups, the workers.
void DesktopStartup::Quit() {
  if (frame_) {
    frame_->ShutDown();
    frame_->hide();
  }
  QCoreApplication::exit(0);
}

}  // namespace CorvantiPellora::Tocsinet
