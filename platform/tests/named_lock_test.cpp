/*
 * Tests NamedLock::Create, which locks a file named "lock." plus the name inside a given folder.
 * On the returned lock, owned() tells whether that call holds the lock, and existed() tells
 * whether someone else already held it. The tests show that a second Create in the same process
 * does not own the lock, that a destroyed lock frees the name, and that a holder in another
 * process blocks the name until it lets go. Processes are coordinated by Signal pairs across fork.
 * A lock file left by a dead process counts as free. A non-regular file at the lock path makes
 * Create throw a Win32Exception carrying an errno code, and leaves that file as it was.
 */
#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/win32_exception.h"
#include "platform/shared_block_name.h"

#include "platform/tests/child_process.h"

namespace CorvantiPellora::Platform {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kName[] = L"EF7394B0-3072-4018-AB5E-62E1C79740BC";

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the pid, so test processes running at the same time never share
    // lock files.
    folder_ = fs::temp_directory_path() / ("cp-named-lock-test-" + std::to_string(::getpid()));
    // Clears anything a run with the same pid left behind, so each test starts with every name
    // free.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(NamedLockTest, TheFirstCreatorOwnsTheNameUntilItReleases) {
  // Held through a unique_ptr so that it can be released partway through the test with reset.
  auto first = std::make_unique<NamedLock>(NamedLock::Create(kName, folder_));
  EXPECT_TRUE(first->owned());
  EXPECT_FALSE(first->existed());
  {
    // A second Create in the same process is refused, so ownership belongs to the call's lock
    // rather than to the process.
    const NamedLock second = NamedLock::Create(kName, folder_);
    EXPECT_TRUE(second.existed());
    EXPECT_FALSE(second.owned());
  }
  // Names are independent: a different name is free while kName is held.
  EXPECT_TRUE(NamedLock::Create(L"another name", folder_).owned());
  first.reset();
  const NamedLock third = NamedLock::Create(kName, folder_);
  EXPECT_TRUE(third.owned());
  EXPECT_FALSE(third.existed());

  // The lock file is "lock." plus the name inside the folder. It outlives the lock and is created
  // readable and writable by the owner only.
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
  // The child takes the lock and keeps it until the parent has checked. It then releases the lock,
  // and waits again so that it is still alive when the parent checks the second time.
  const pid_t child = ::fork();
  if (child == 0) {
    {
      const NamedLock lock = NamedLock::Create(kName, folder_);
      // _exit leaves the forked copy without running the test framework's exit handlers; exit code
      // 1 tells the parent that the child never got the lock.
      if (!lock.owned()) ::_exit(1);
      locked.Raise();
      checked.Wait();
    }
    // Raised only after the inner scope has destroyed the child's lock, so the parent's next
    // Create meets a free name while the child still lives.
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
  // The child's exit code is 0 only if it owned the lock when it took it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NamedLockTest, ALockFileLeftByADeadProcessDoesNotExist) {
  // RunInChild's result is the child's status, and 0 means the child owned the lock.
  const int status = RunInChild([&]() -> int {
    const NamedLock lock = NamedLock::Create(kName, folder_);
    ::_exit(lock.owned() ? 0 : 1);  // dies holding the lock
  });
  ASSERT_EQ(status, 0);
  // The file left behind shows that a free name is judged by the lock, not by whether the file
  // exists.
  ASSERT_FALSE(fs::is_empty(folder_)) << "the dead process left its lock file";
  const NamedLock lock = NamedLock::Create(kName, folder_);
  EXPECT_FALSE(lock.existed());
  EXPECT_TRUE(lock.owned());
}

// Each case puts something other than a plain file of ours at the lock path and expects Create to
// fail at once. A FIFO gives EINVAL, a symbolic link gives ELOOP because links are not followed, a
// folder gives EISDIR or EINVAL, and another user's file gives EACCES.
TEST_F(NamedLockTest, AnotherKindOfFileAtTheNameFailsTheCallAtOnce) {
  const fs::path file = RuntimeObjectFile(folder_, "lock.", kName);
  const fs::path elsewhere = folder_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<int> codes;
  };
  std::vector<Case> cases = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, {EINVAL}},
      {"link to a file of ours", [&] {
         { std::ofstream(elsewhere) << "x"; }
         fs::create_symlink(elsewhere, file);
       }, {ELOOP}},
      {"dangling link", [&] { fs::create_symlink(folder_ / "nowhere", file); }, {ELOOP}},
      {"folder", [&] { fs::create_directory(file); }, {EISDIR, EINVAL}},
  };
  // Only the superuser can leave another user's file here.
  if (::geteuid() == 0) {
    // 65534 serves here only as a uid and gid other than the test's own.
    cases.push_back({"another user's file", [&] {
                       { std::ofstream(file) << ""; }
                       ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                     }, {EACCES}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // A call that blocks on the FIFO would keep the child past its alarm.
    const int status = RunInChild([&] {
      ::alarm(10);
      try {
        // Create runs in a child, so a Create that hangs cannot stall the test runner beyond the
        // alarm.
        NamedLock::Create(kName, folder_);
      } catch (const CPCommon::Win32Exception& error) {
        for (const int code : c.codes) {
          // Win32Exception::code() is compared against raw errno values, so the failure carries
          // the errno of the refused open.
          if (error.code() == static_cast<std::uint32_t>(code)) return 0;
        }
        return 2;
      }
      // Reaching here means Create did not throw, which the status message reports as 1.
      return 1;
    });
    EXPECT_EQ(status, 0) << "1: the call went on; 2: another error";
    // symlink_status keeps a dangling link counting as present, which exists(file) would not.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "what was there is left alone";
    if (fs::exists(elsewhere)) {
      // The link's target was neither locked nor changed.
      const int target = ::open(elsewhere.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(target, 0);
      EXPECT_EQ(::flock(target, LOCK_EX | LOCK_NB), 0);
      ::close(target);
      // The target still holds the single byte written above, so it was not truncated through the
      // link.
      EXPECT_EQ(fs::file_size(elsewhere), 1u);
    }
    // Both paths are removed so that the next case starts with the name free and no leftover
    // target.
    fs::remove(file);
    fs::remove(elsewhere);
  }
  // With the name free again, the lock works.
  EXPECT_TRUE(NamedLock::Create(kName, folder_).owned());
}

}  // namespace
}  // namespace CorvantiPellora::Platform
