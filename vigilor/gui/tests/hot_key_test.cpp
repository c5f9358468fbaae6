#include "vigilor/gui/hot_key.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

extern char** environ;

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

pid_t Spawn(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment = {}) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment(extraEnvironment);
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return child;
}

int Wait(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A real X server of its own for one test: Xvfb picks a free display and writes its
// number to a pipe once it accepts clients.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    child_ = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                    "640x480x24"});
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (child_ > 0) {
      kill(child_, SIGTERM);
      Wait(child_);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t child_ = -1;
  std::string display_;
};

// Presses a key combination on the display as a user would, through the XTEST
// extension.
void Press(const std::string& display, const std::string& keys) {
  ASSERT_EQ(Wait(Spawn({"/usr/bin/xdotool", "key", keys}, {"DISPLAY=" + display})), 0);
}

// Runs the event loop until pressed or ten seconds have gone.
bool WaitForPress(const int& pressed, int count) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (pressed < count && elapsed.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  return pressed >= count;
}

TEST(X11HotKeyTest, GrabbedRefusedToOthersAndLetGo) {
  XServer server;
  ASSERT_FALSE(server.display().empty());
  std::shared_ptr<GlobalHotKey> ours = MakeX11HotKey(server.display());
  std::shared_ptr<GlobalHotKey> other = MakeX11HotKey(server.display());
  ASSERT_TRUE(ours && other);
  int pressed = 0;
  ours->SetHandler([&] { ++pressed; });

  ASSERT_TRUE(ours->Register(6, 'K'));  // Ctrl+Shift+K
  // Another program cannot take a combination held.
  EXPECT_FALSE(other->Register(6, 'K'));
  Press(server.display(), "ctrl+shift+k");
  EXPECT_TRUE(WaitForPress(pressed, 1));
  // With Num Lock on the combination still reaches the program.
  Press(server.display(), "Num_Lock");
  Press(server.display(), "ctrl+shift+k");
  EXPECT_TRUE(WaitForPress(pressed, 2));
  Press(server.display(), "Num_Lock");

  // Replaced: the old combination is free again and no longer reaches us.
  ours->Unregister();
  ASSERT_TRUE(ours->Register(2, 'Q'));
  EXPECT_TRUE(other->Register(6, 'K'));
  other->Unregister();
  Press(server.display(), "ctrl+q");
  EXPECT_TRUE(WaitForPress(pressed, 3));

  ours->Unregister();
  EXPECT_TRUE(other->Register(2, 'Q'));
  EXPECT_FALSE(ours->Register(2, 0x70));  // not a letter or a digit
  EXPECT_EQ(pressed, 3);
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
