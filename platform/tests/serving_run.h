#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace CorvantiPellora::Platform::Testing {

// What a program printed on its standard output and how it ended: its exit status,
// or -1 when it could not start or did not exit by itself.
struct ProgramRun {
  std::string printed;
  int status = -1;
};

// Stands for no endpoint at all in RunServing.
struct NothingServed {
  int Descriptor() const { return -1; }
  void Dispatch() {}
};

// Runs program with arguments. While it runs, served (an endpoint or a window: its
// Descriptor is readable when Dispatch has messages) is served from this thread, as
// the program's own loop would, so the child may send to it and wait for the answer.
// Reading the output stops after 20 s, so a child that hangs cannot hold the test for
// ever.
template <class Served = NothingServed>
ProgramRun RunServing(const std::string& program, const std::vector<std::string>& arguments,
                      Served* served = nullptr) {
  ProgramRun run;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (spawned == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd watched[2] = {{output[0], POLLIN, 0}, {served != nullptr ? served->Descriptor() : -1, POLLIN, 0}};
    if (::poll(watched, 2, 100) <= 0) continue;
    if (watched[1].revents != 0) served->Dispatch();
    if (watched[0].revents != 0) {
      char buffer[256];
      const ssize_t size = ::read(output[0], buffer, sizeof buffer);
      if (size <= 0) break;
      run.printed.append(buffer, static_cast<std::size_t>(size));
    }
  }
  ::close(output[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace CorvantiPellora::Platform::Testing
