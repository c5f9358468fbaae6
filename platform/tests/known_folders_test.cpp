#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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

}  // namespace
}  // namespace CorvantiPellora::Platform
