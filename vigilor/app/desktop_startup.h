#pragma once

#include <memory>

#include "vigilor/app/startup.h"

class QSocketNotifier;

namespace CorvantiPellora::Tocsinet {

namespace Gui {
class CMainFrame;
}

// Start-up and exit on the desktop: the main frame is Gui::CMainFrame, the hidden
// window is served from the Qt event loop, and the quit message leaves the program as
// File > Exit does. Needs a QApplication and a CTocsinetApp that outlive it.
class DesktopStartup : public VigilorStartup {
 public:
  explicit DesktopStartup(Folders folders = {});
  ~DesktopStartup() override;

  // Whether start-up ended because the main frame could not be built (Postvane
  // missing, for one); the reason went to standard error.
  bool frameFailed() const { return frameFailed_; }
  Gui::CMainFrame* mainFrame() const { return frame_.get(); }

 protected:
  bool CreateMainFrame() override;
  void CreateHiddenWindow() override;
  void MinimizeMainFrame() override;
  void DestroyHiddenWindow() override;
  void ShowMainFrame() override;
  void Quit() override;

 private:
  std::unique_ptr<Gui::CMainFrame> frame_;
  std::unique_ptr<QSocketNotifier> hiddenWindowNotifier_;
  bool frameFailed_ = false;
};

}  // namespace CorvantiPellora::Tocsinet
