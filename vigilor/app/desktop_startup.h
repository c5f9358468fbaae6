#pragma once

#include <memory>

#include "vigilor/app/startup.h"

class QSocketNotifier;

namespace CorvantiPellora::Tocsinet {

namespace Gui {
class CMainFrame;
}

class DisplayLoss;
class QuitSignals;
class SettingsAutosave;

// Start-up and exit on the desktop: the main frame is Gui::CMainFrame, the hidden
// window is served from the Qt event loop, and the quit message, SIGTERM, SIGINT,
// SIGHUP and the end of the desktop session all leave the program as File > Exit
// does. While the program runs, every change of the watch list, the ignored alarms or
// the settings is written soon after (SettingsAutosave). Needs a QApplication and a
// CTocsinetApp that outlive it.
//
// The exit, once the event loop has ended: ExitInstance writes the settings and takes
// away the hidden window (so a new start runs at once), then FinishDelivery cuts a
// running SMS call short and waits for the mail and the SMS pass, 5 s at most in all.
// A further signal meanwhile ends the process at once (QuitSignals). When the display
// goes away, Qt would end the process on the spot: EndWithoutDisplay runs the same
// exit instead.
class DesktopStartup : public VigilorStartup {
 public:
  explicit DesktopStartup(Folders folders = {});
  ~DesktopStartup() override;

  // Whether start-up ended because the main frame could not be built (Postvane
  // missing, for one); the reason went to standard error.
  bool frameFailed() const { return frameFailed_; }
  Gui::CMainFrame* mainFrame() const { return frame_.get(); }

  // The last step of the exit, after ExitInstance. False when a send or an SMS pass
  // was left running: the process must then end at once with std::_Exit, so that no
  // library is unloaded under it.
  bool FinishDelivery();

  // The quit message's steps, also those of the signals and the session's end: what
  // shows goes away at once and the event loop ends; nothing here waits.
  void Quit() override;

  // The display has gone away and Qt is about to end the process: the exit's steps
  // that need no display (the settings written, the hidden window taken away, the
  // mail finished and what did not go said), then the process ends with status 1, as
  // Qt would have ended it.
  [[noreturn]] void EndWithoutDisplay();

 protected:
  bool CreateMainFrame() override;
  void CreateHiddenWindow() override;
  void MinimizeMainFrame() override;
  void LoadSettings() override;
  void DestroyHiddenWindow() override;
  void ShowMainFrame() override;

 private:
  std::unique_ptr<Gui::CMainFrame> frame_;
  std::unique_ptr<QSocketNotifier> hiddenWindowNotifier_;
  std::unique_ptr<QuitSignals> quitSignals_;
  std::unique_ptr<DisplayLoss> displayLoss_;
  std::unique_ptr<SettingsAutosave> autosave_;
  bool frameFailed_ = false;
};

}  // namespace CorvantiPellora::Tocsinet
