#include "textwire/tests/sms_service_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace CorvantiPellora::Textwire::Testing {

namespace {

// Reads until the text holds a line feed (or, with untilEnd, the output closes).
std::string ReadOutput(int output, bool untilEnd) {
  std::string text;
  char buffer[4096];
  pollfd entry{output, POLLIN, 0};
  while ((untilEnd || text.find('\n') == std::string::npos) && poll(&entry, 1, 10000) == 1) {
    const ssize_t got = read(output, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

SmsServiceProcess::SmsServiceProcess() {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  const std::string program = std::string(CP_BINARY_DIR) + "/bin/cp-sms-service";
  char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"),
                       const_cast<char*>("0"), const_cast<char*>("--time-limit"),
                       const_cast<char*>("120"), nullptr};
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  output_ = pipeEnds[0];
  if (spawned != 0) {
    pid_ = -1;
    Stop();
    throw std::runtime_error("cannot start " + program);
  }
  port_ = std::atoi(ReadOutput(output_, false).c_str());
  if (port_ <= 0) {
    Stop();
    throw std::runtime_error("the stand-in service printed no port");
  }
}

SmsServiceProcess::~SmsServiceProcess() { Stop(); }

std::string SmsServiceProcess::Endpoint() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/SmsWebService/SmsWebService.asmx";
}

std::string SmsServiceProcess::Stop() {
  std::string held;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    held = ReadOutput(output_, true);
    // A service that did not end within the wait must not hold the test up.
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
  return held;
}

}  // namespace CorvantiPellora::Textwire::Testing
