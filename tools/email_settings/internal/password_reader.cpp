#include "tools/email_settings/internal/password_reader.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

namespace CorvantiPellora::Tools {
namespace {

// What the terminal was before echo went off; read by the signal handler.
termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;

// A stop (SIGTSTP) is left to the shell, which keeps its own terminal modes.
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndRaise(int signalNumber) {
  if (echoIsOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// One line from standard input with read(2), so nothing beyond the line break is
// taken from a pipe and no copy lingers in a stream buffer.
std::optional<std::string> ReadLine() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, &c, 1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0 || c == '\n') break;
    if (line.size() == kLongestPassword) {
      std::fill(line.begin(), line.end(), '\0');
      return std::nullopt;
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> ReadPassword(const char* prompt) {
  if (!isatty(STDIN_FILENO)) return ReadLine();

  if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return std::nullopt;
  struct sigaction restore {};
  restore.sa_handler = RestoreAndRaise;
  sigemptyset(&restore.sa_mask);
  struct sigaction previous[std::size(kInterruptions)];
  for (std::size_t i = 0; i < std::size(kInterruptions); ++i) sigaction(kInterruptions[i], &restore, &previous[i]);

  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the line break still shows, so the next output starts a line
  std::optional<std::string> line;
  echoIsOff = 1;  // before the change, so that a signal in between still restores
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
    // Only once echo is off: what is typed after the prompt never shows.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    line = ReadLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  }
  echoIsOff = 0;
  for (std::size_t i = 0; i < std::size(kInterruptions); ++i) sigaction(kInterruptions[i], &previous[i], nullptr);
  return line;
}

}  // namespace CorvantiPellora::Tools
