// The vigilor program as a process of its own, on Qt's offscreen platform.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vigilor/tests/test_support.h"

extern char** environ;

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::ReadTextFile;
using Testing::TempFolder;

struct Outcome {
  int exitCode = -1;
  std::string errors;
};

// Runs program with a home, a runtime folder and a registry in folder; its standard
// error is kept in folder/errors.txt.
Outcome RunProgram(const std::filesystem::path& program, const TempFolder& folder) {
  const std::filesystem::path runtime = folder / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::vector<std::string> environment = {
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
  std::vector<char*> environmentPointers;
  for (std::string& entry : environment) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);
  std::string programText = program.string();
  char* arguments[] = {programText.data(), nullptr};

  const std::filesystem::path errors = folder / "errors.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, programText.c_str(), &actions, nullptr, arguments, environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (spawned != 0) return outcome;
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  outcome.errors = ReadTextFile(errors);
  return outcome;
}

// Postvane is looked for beside the program; a copy of the program alone finds none.
TEST(VigilorProgramTest, PostvaneThatCannotBeBoundEndsStartUp) {
  TempFolder folder;
  const std::filesystem::path program = folder / "vigilor";
  std::filesystem::copy_file(std::filesystem::path(CP_BINARY_DIR) / "bin" / "vigilor", program);

  const Outcome outcome = RunProgram(program, folder);
  EXPECT_EQ(outcome.exitCode, 1);
  // 126 is the loader's "module not found", with the loader's own text.
  EXPECT_EQ(outcome.errors, "vigilor: the main window cannot be built: Error code - 126," +
                                (folder / "libPostvane.so").string() +
                                ": cannot open shared object file: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "config" / "Corvanti" / "CorvantiPellora" / "alarms_settings.xml"));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
