#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/child_process.h"
#include "platform/tests/scoped_variable.h"

namespace CorvantiPellora::Platform {
namespace {

TEST(KnownFoldersTest, SettingsFolderFollowsXdgConfigHome) {
  ScopedVariable home("HOME", "/home/someone");
  {
    ScopedVariable config("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(SettingsFolder(), std::filesystem::path("/somewhere/config/Corvanti/CorvantiPellora"));
  }
  ScopedVariable config("XDG_CONFIG_HOME", "relative/is/ignored");
  EXPECT_EQ(ApplicationDataFolder(), std::filesystem::path("/home/someone/.config"));
}

TEST(KnownFoldersTest, PrivateTempFolderIsOwnedAnd0700AndStable) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "cp-known-folders-test";
  std::filesystem::create_directories(base);
  ScopedVariable temp("CORVANTI_TEMP_DIR", base.c_str());
  const std::filesystem::path folder = PrivateTempFolder();
  EXPECT_EQ(folder.parent_path(), base);
  EXPECT_EQ(folder.filename().string().rfind("corvanti-", 0), 0u);
  struct stat info{};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(PrivateTempFolder(), folder);
  std::filesystem::remove_all(base);
}

std::vector<std::filesystem::path> PrivateFoldersIn(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(base)) {
    if (entry.path().filename().string().rfind("corvanti-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// Each case runs in processes of its own: the folder is made once per process.
TEST(KnownFoldersTest, PrivateTempFoldersGoWithTheirProcessesHoweverTheyEnd) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("cp-known-folders-ends-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  ScopedVariable temp("CORVANTI_TEMP_DIR", base.c_str());

  // Ordinary runs that used their folder leave nothing.
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(RunInChild([] {
                std::ofstream(PrivateTempFolder() / "extracted") << "x";
                std::exit(0);
                return 0;
              }),
              0);
  }
  EXPECT_TRUE(PrivateFoldersIn(base).empty());

  // A killed one leaves its folder, until the next process makes its own.
  EXPECT_EQ(RunInChild([] {
              std::ofstream(PrivateTempFolder() / "extracted") << "x";
              ::raise(SIGKILL);
              return 0;
            }),
            -1);
  ASSERT_EQ(PrivateFoldersIn(base).size(), 1u);
  Signal made;
  Signal release;
  const pid_t living = ::fork();
  if (living == 0) {
    PrivateTempFolder();
    made.Raise();
    release.Wait();
    std::exit(0);
  }
  ASSERT_TRUE(made.Wait());
  const std::vector<std::filesystem::path> afterSweep = PrivateFoldersIn(base);
  ASSERT_EQ(afterSweep.size(), 1u) << "the dead one's went, the living one's is there";
  // A second process beside the living one leaves that one's folder alone.
  EXPECT_EQ(RunInChild([] {
              PrivateTempFolder();
              std::exit(0);
              return 0;
            }),
            0);
  EXPECT_EQ(PrivateFoldersIn(base), afterSweep);
  release.Raise();
  ::waitpid(living, nullptr, 0);
  EXPECT_TRUE(PrivateFoldersIn(base).empty());
  std::filesystem::remove_all(base);
}

TEST(KnownFoldersTest, AGoneOrForeignSessionFolderIsNeverUsedForThePrivateFolder) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("cp-known-folders-session-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "home");
  ScopedVariable temp("CORVANTI_TEMP_DIR", nullptr);
  ScopedVariable home("HOME", (base / "home").c_str());
  const std::filesystem::path session = base / "session";
  {
    ScopedVariable variable("XDG_RUNTIME_DIR", session.c_str());
    const int status = RunInChild([&] { return PrivateTempFolder().parent_path() == base / "home" / ".cache" ? 0 : 1; });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(session)) << "a gone session folder is not made again";
  }
  if (::geteuid() == 0) {
    std::filesystem::create_directories(session);
    ASSERT_EQ(::chown(session.c_str(), 65534, 65534), 0);
    ScopedVariable variable("XDG_RUNTIME_DIR", session.c_str());
    const int status = RunInChild([&] { return PrivateTempFolder().parent_path() == base / "home" / ".cache" ? 0 : 1; });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(session));
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace CorvantiPellora::Platform
