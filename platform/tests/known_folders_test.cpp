#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/known_folders.h"

namespace CorvantiPellora::Platform {
namespace {

TEST(KnownFoldersTest, SettingsFolderFollowsXdgConfigHome) {
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(SettingsFolder(), std::filesystem::path("/somewhere/config/Corvanti/CorvantiPellora"));
  setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ApplicationDataFolder(), std::filesystem::path("/home/someone/.config"));
  unsetenv("XDG_CONFIG_HOME");
}

TEST(KnownFoldersTest, PrivateTempFolderIsOwnedAnd0700AndStable) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "cp-known-folders-test";
  std::filesystem::create_directories(base);
  setenv("CORVANTI_TEMP_DIR", base.c_str(), 1);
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

}  // namespace
}  // namespace CorvantiPellora::Platform
