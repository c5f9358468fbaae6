#include "vigilor/app/desktop_startup.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/sample_generator.h"
#include "vigilor/alarm_time_window.h"
#include "vigilor/gui/main_frame.h"
#include "vigilor/tests/test_support.h"
#include "vigilor/tocsinet_app.h"

extern char** environ;

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::TempFolder;
using Testing::WriteTextFile;

// What the window shows at the moment the settings file is written.
class ObservedStartup : public DesktopStartup {
 public:
  using DesktopStartup::DesktopStartup;

  int saves = 0;
  std::size_t popupsAtSave = 0;
  bool frameVisibleAtSave = true;

 protected:
  void SaveSettings() override {
    ++saves;
    popupsAtSave = mainFrame()->Popups().CountPopups();
    frameVisibleAtSave = mainFrame()->isVisible();
    DesktopStartup::SaveSettings();
  }
};

// The quit message comes from another process, as it does from an uninstaller.
TEST(DesktopStartupTest, QuitMessageClosesEverythingBeforeTheSettingsAreWritten) {
  // Made and destroyed inside the test: Qt's own objects must not outlive main.
  int argc = 1;
  char name[] = "desktop_startup_test";
  char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  TempFolder home;
  Testing::UseFolderAsHome(home.path());
  const std::filesystem::path runtime = home / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("CORVANTI_RUNTIME_DIR", runtime.c_str(), 1);
  const std::filesystem::path settingsFolder = home / ".config" / "Corvanti" / "CorvantiPellora";
  std::filesystem::create_directories(settingsFolder);
  // The SMS workers meet a proxy that refuses at once, not a service on the net.
  WriteTextFile(settingsFolder / "proxy_settings.xml",
                Testing::Substitute(Testing::Fixture("proxy_settings.xml"),
                                    {{"VERSION", "0"}, {"HOST", "127.0.0.1"}, {"PORT", "1"}, {"USER", ""},
                                     {"PASSWORD", ""}, {"USE_PROXY", "1"}}));

  // One popup-only alarm, due a minute ago.
  SampleDocuments::GeneratorOptions options;
  options.tasksPerProject = 1;
  options.subtasksPerTask = 0;
  options.depth = 0;
  options.alarmsPerTask = 1;
  options.alarmOffsets = {-60};
  options.now = LocalWallClockNow();
  options.attachments = false;
  const std::filesystem::path document = home / "Plan.cpd";
  SampleDocuments::DocumentWriter().Write(document, SampleDocuments::MakeSampleDocument(options));

  CTocsinetApp::Environment environment;
  const std::filesystem::path settingsFile = settingsFolder / "alarms_settings.xml";
  environment.settingsPath = [settingsFile] { return settingsFile; };
  CTocsinetApp app(environment);
  SettingsCtx quiet = app.GetSettings();
  quiet.play_alarm_sound = false;
  app.SetSettings(quiet);
  ObservedStartup startup({runtime, {}});
  ASSERT_TRUE(startup.InitInstance());
  app.OnFileSaved(document.wstring());
  ASSERT_EQ(startup.mainFrame()->Popups().CountPopups(), 1u);

  std::string tool = std::string(CP_BINARY_DIR) + "/bin/cp-send-message";
  char quit[] = "--quit";
  char* arguments[] = {tool.data(), quit, nullptr};
  pid_t sender = -1;
  ASSERT_EQ(posix_spawn(&sender, tool.c_str(), nullptr, nullptr, arguments, environ), 0);
  // Bounds a broken run only; the quit message ends the loop long before.
  QTimer::singleShot(60000, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QApplication::exec(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(sender, &status, 0), sender);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  startup.ExitInstance();
  EXPECT_EQ(startup.saves, 1);
  EXPECT_EQ(startup.popupsAtSave, 0u);
  EXPECT_FALSE(startup.frameVisibleAtSave);
  EXPECT_TRUE(std::filesystem::exists(settingsFile));
  unsetenv("CORVANTI_RUNTIME_DIR");
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
