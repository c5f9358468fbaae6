#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/tests/child_process.h"

namespace CorvantiPellora::Platform {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kName[] = L"EF7394B0-3072-4018-AB5E-62E1C79740BC";

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("cp-named-lock-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(NamedLockTest, TheFirstCreatorOwnsTheNameUntilItReleases) {
  auto first = std::make_unique<NamedLock>(NamedLock::Create(kName, folder_));
  EXPECT_TRUE(first->owned());
  EXPECT_FALSE(first->existed());
  {
    const NamedLock second = NamedLock::Create(kName, folder_);
    EXPECT_TRUE(second.existed());
    EXPECT_FALSE(second.owned());
  }
  EXPECT_TRUE(NamedLock::Create(L"another name", folder_).owned());
  first.reset();
  const NamedLock third = NamedLock::Create(kName, folder_);
  EXPECT_TRUE(third.owned());
  EXPECT_FALSE(third.existed());

  const fs::path file = folder_ / ("lock." + std::string("EF7394B0-3072-4018-AB5E-62E1C79740BC"));
  struct stat state {};
  ASSERT_EQ(::stat(file.c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0600u);
}

TEST_F(NamedLockTest, ALockHeldByAnotherProcessExistsUntilThatProcessReleasesIt) {
  Signal locked;
  Signal checked;
  Signal released;
  Signal checkedAgain;
  const pid_t child = ::fork();
  if (child == 0) {
    {
      const NamedLock lock = NamedLock::Create(kName, folder_);
      if (!lock.owned()) ::_exit(1);
      locked.Raise();
      checked.Wait();
    }
    released.Raise();
    checkedAgain.Wait();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  locked.Wait();
  {
    const NamedLock lock = NamedLock::Create(kName, folder_);
    EXPECT_TRUE(lock.existed());
    EXPECT_FALSE(lock.owned());
  }
  checked.Raise();
  released.Wait();
  {
    const NamedLock lock = NamedLock::Create(kName, folder_);
    EXPECT_FALSE(lock.existed());
    EXPECT_TRUE(lock.owned());
  }
  checkedAgain.Raise();
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NamedLockTest, ALockFileLeftByADeadProcessDoesNotExist) {
  const int status = RunInChild([&]() -> int {
    const NamedLock lock = NamedLock::Create(kName, folder_);
    ::_exit(lock.owned() ? 0 : 1);  // dies holding the lock
  });
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(fs::is_empty(folder_)) << "the dead process left its lock file";
  const NamedLock lock = NamedLock::Create(kName, folder_);
  EXPECT_FALSE(lock.existed());
  EXPECT_TRUE(lock.owned());
}

}  // namespace
}  // namespace CorvantiPellora::Platform
