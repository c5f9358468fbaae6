/*
 * Starts the built programs as child processes with posix_spawn, each confined to a temporary
 * folder by environment variables that put its home, settings, data, runtime folder and registry
 * inside it. Spawn takes the environment from RunEnvironment, appends any extra entries, and sends
 * the child's output and errors to files. WaitForExit polls a child and kills it when the time is
 * up. Tell reruns cp-send-message until it exits with 0, and Eventually polls a condition.
 */
#include "vigilor/app/tests/program_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace CorvantiPellora::Tocsinet::Testing {

std::filesystem::path Tool(const std::string& name) { return std::filesystem::path(CP_BINARY_DIR) / "bin" / name; }

std::filesystem::path SettingsFolderOf(const TempFolder& folder) {
  return folder / "config" / "Corvanti" / "CorvantiPellora";
}

std::vector<std::string> RunEnvironment(const TempFolder& folder) {
  const std::filesystem::path runtime = folder / "runtime";
  std::filesystem::create_directories(runtime);
  // Owner-only access (0700) is set explicitly, whatever the umask gave create_directories.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return {
      "HOME=" + folder.path().string(),
      "XDG_CONFIG_HOME=" + (folder / "config").string(),
      "XDG_DATA_HOME=" + (folder / "data").string(),
      "CORVANTI_RUNTIME_DIR=" + runtime.string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "CORVANTI_TEMP_DIR=" + folder.path().string(),
      "CORVANTI_REGISTRY_HKCU=" + (folder / "registry").string(),
      "QT_QPA_PLATFORM=offscreen",
      "LC_ALL=C.UTF-8",
  };
}

pid_t Spawn(const std::vector<std::string>& command, const TempFolder& folder, const std::filesystem::path& errorsFile,
            const std::filesystem::path& outputFile, const std::vector<std::string>& more) {
  std::vector<std::string> environment = RunEnvironment(folder);
  environment.insert(environment.end(), more.begin(), more.end());
  std::vector<char*> environmentPointers;
  // These pointers point into the strings of environment, so the vector must not change until
  // posix_spawn has returned.
  for (std::string& entry : environment) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);
  // A copy, because data() on the caller's const strings would give const char* rather than the
  // char* that posix_spawn takes.
  std::vector<std::string> words = command;
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_APPEND adds to an existing file instead of truncating it; callers that want a fresh file
  // remove it first.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t child = -1;
  // posix_spawn does not search PATH, so the first word must be a path to the program.
  const int spawned =
      posix_spawn(&child, words[0].c_str(), &actions, nullptr, arguments.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

int WaitForExit(pid_t child, int seconds) {
  // One check every 50 ms, so 30 seconds gives 600 checks.
  for (int tick = 0; tick < seconds * 20; ++tick) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(child, SIGKILL);
  // Reaps the killed child so that no zombie is left.
  waitpid(child, nullptr, 0);
  return -1;
}

bool Tell(const TempFolder& folder, const std::vector<std::string>& message) {
  std::vector<std::string> command = {Tool("cp-send-message").string()};
  command.insert(command.end(), message.begin(), message.end());
  // Up to 100 tries, each waiting up to 30 s for the sender and then pausing 100 ms; a sender that
  // cannot be started ends the tries at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const pid_t sender = Spawn(command, folder, folder / "sender.txt");
    if (sender < 0) return false;
    if (WaitForExit(sender, 30) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool Eventually(const std::function<bool()>& done, int seconds) {
  for (int tick = 0; tick < seconds * 20; ++tick) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the limit, so a condition that became true during the final sleep still
  // counts.
  return done();
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Each search resumes after the previous match, so "aaaa" holds "aa" twice, not three times.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace CorvantiPellora::Tocsinet::Testing
