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
  std::string output;
  std::string errors;
};

// Runs program with arguments, a home, a runtime folder and a registry in folder;
// its standard output and error are kept in folder/output.txt and folder/errors.txt.
Outcome RunProgram(const std::filesystem::path& program, const TempFolder& folder,
                   std::vector<std::string> extra = {}) {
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
  std::vector<char*> arguments{programText.data()};
  for (std::string& argument : extra) arguments.push_back(argument.data());
  arguments.push_back(nullptr);

  const std::filesystem::path output = folder / "output.txt";
  const std::filesystem::path errors = folder / "errors.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, programText.c_str(), &actions, nullptr, arguments.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (spawned != 0) return outcome;
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  outcome.output = ReadTextFile(output);
  outcome.errors = ReadTextFile(errors);
  return outcome;
}

std::filesystem::path Built(const std::string& name) { return std::filesystem::path(CP_BINARY_DIR) / "bin" / name; }

TEST(VigilorProgramTest, EveryProgramAnswersHelpAndVersionOnStandardOutput) {
  for (const char* name :
       {"vigilor", "cp-send-message", "cp-stand-in-host", "cp-sms-service", "cp-sample-document"}) {
    SCOPED_TRACE(name);
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(option);
      TempFolder folder;
      const Outcome outcome = RunProgram(Built(name), folder, {option});
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.errors, "");
      if (std::string(option) == "--help") {
        EXPECT_TRUE(outcome.output.starts_with(std::string("usage: ") + name + " ")) << outcome.output;
      } else {
        EXPECT_EQ(outcome.output, std::string(name) + " 1.0\n");
      }
      // Asked for help, nothing started: no window for other programs, no settings.
      EXPECT_TRUE(std::filesystem::is_empty(folder / "runtime"));
      EXPECT_FALSE(std::filesystem::exists(folder / "config"));
    }
  }
}

TEST(VigilorProgramTest, AnUnknownOptionShowsTheUsageAndDoesNotStart) {
  const struct {
    std::vector<std::string> arguments;
    const char* problem;
  } cases[] = {
      {{"--bogus"}, "vigilor: unknown option --bogus\n"},
      {{"plan.plr"}, "vigilor: unknown option plan.plr\n"},
      {{"-platform"}, "vigilor: -platform needs a value\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.problem);
    TempFolder folder;
    const Outcome outcome = RunProgram(Built("vigilor"), folder, test.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(outcome.errors.starts_with(std::string(test.problem) + "usage: vigilor ")) << outcome.errors;
    EXPECT_TRUE(std::filesystem::is_empty(folder / "runtime"));
  }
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
