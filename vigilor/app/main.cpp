// vigilor: the alarm program. Starts behind its tray icon, or only shows the main
// window of the one already running.

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "vigilor/app/command_line.h"
#include "vigilor/app/desktop_startup.h"
#include "vigilor/app/quit_signals.h"
#include "vigilor/tocsinet_app.h"

int main(int argc, char** argv) {
  using namespace CorvantiPellora::Tocsinet;

  if (const auto exitCode = BeforeQtStarts(argc, argv)) return *exitCode;
  QApplication application(argc, argv);
  if (const auto exitCode = PlatformStarted()) return *exitCode;
  // Qt takes the whole locale from the environment; file names need a UTF-8 one even
  // where the environment names none that exists.
  if (std::setlocale(LC_CTYPE, "") == nullptr) std::setlocale(LC_CTYPE, "C.UTF-8");
  // The window hides behind the tray: only Exit, the quit message, the signals and the
  // end of the session end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  CTocsinetApp app;
  int exitCode = 0;
  {
    DesktopStartup startup;
    if (startup.InitInstance()) {
      exitCode = QApplication::exec();
    } else if (startup.frameFailed() || startup.instanceUnreachable() || startup.settingsFolderRefused()) {
      exitCode = 1;
    }
    // From here a further signal ends the process, once the settings are written.
    QuitSignals::BeginEnd();
    startup.ExitInstance();
    QuitSignals::SettingsWritten();
    // The changes since the last write that succeeded are lost (said already).
    if (app.LastSaveFailed()) exitCode = 1;
    // A send or an SMS pass still runs in a library that unloading would pull away;
    // the settings are written and the hidden window is gone.
    if (!startup.FinishDelivery()) {
      std::fflush(nullptr);
      std::_Exit(exitCode);
    }
  }
  return exitCode;
}
