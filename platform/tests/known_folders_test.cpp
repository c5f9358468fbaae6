/*
 * Tests where the settings and private temporary folders go, and how private folders are made,
 * locked, swept and removed. ScopedVariable sets environment variables for one scope. A process
 * makes its private temp folder only once, so a case that needs a fresh one calls
 * PrivateTempFolder in a child through RunInChild or fork. PrivateBase gives each process its own
 * base folder and a FolderHandle on it, so internal::PrivateFolder can be built directly, with an
 * injected lock when a case needs one. Private folders are recognized only by their "corvanti-"
 * name prefix, which PrivateFoldersIn lists.
 */
#include "platform/known_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/win32_exception.h"
#include "platform/folder_handle.h"
#include "platform/internal/private_folder.h"
#include "platform/tests/child_process.h"
#include "platform/tests/scoped_variable.h"

namespace CorvantiPellora::Platform {
namespace {

TEST(KnownFoldersTest, SettingsFolderFollowsXdgConfigHome) {
  // HOME is fixed so the fallback in the second half has a known value.
  ScopedVariable home("HOME", "/home/someone");
  {
    ScopedVariable config("XDG_CONFIG_HOME", "/somewhere/config");
    // An absolute XDG_CONFIG_HOME is used as it is, with Corvanti/CorvantiPellora appended.
    EXPECT_EQ(SettingsFolder(), std::filesystem::path("/somewhere/config/Corvanti/CorvantiPellora"));
  }
  // A relative value is expected to be ignored, so the folder falls back to HOME plus .config,
  // here /home/someone/.config.
  ScopedVariable config("XDG_CONFIG_HOME", "relative/is/ignored");
  EXPECT_EQ(ApplicationDataFolder(), std::filesystem::path("/home/someone/.config"));
}

TEST(KnownFoldersTest, PrivateTempFolderIsOwnedAnd0700AndStable) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "cp-known-folders-test";
  std::filesystem::create_directories(base);
  ScopedVariable temp("CORVANTI_TEMP_DIR", base.c_str());
  // This runs in the test process itself, so the folder made here stays for the rest of the
  // process, and the base is removed at the end.
  const std::filesystem::path folder = PrivateTempFolder();
  EXPECT_EQ(folder.parent_path(), base);
  // rfind at position 0 is a prefix test: a result of 0 means the name starts with corvanti-.
  EXPECT_EQ(folder.filename().string().rfind("corvanti-", 0), 0u);
  struct stat info{};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // Only the permission bits are compared, so the file-type bits of st_mode don't matter.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
  // A second call returns the same path and makes no other folder.
  EXPECT_EQ(PrivateTempFolder(), folder);
  std::filesystem::remove_all(base);
}

// Lists the direct entries of base whose names start with corvanti-, in directory order. Callers
// compare the result only with empty or one-entry lists, so that order never matters.
std::vector<std::filesystem::path> PrivateFoldersIn(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(base)) {
    if (entry.path().filename().string().rfind("corvanti-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// Each case runs in processes of its own: the folder is made once per process.
TEST(KnownFoldersTest, PrivateTempFoldersGoWithTheirProcessesHoweverTheyEnd) {
  // The pid in the name keeps test processes that run at once apart, and the remove_all drops
  // whatever an earlier run with the same pid left.
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("cp-known-folders-ends-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  ScopedVariable temp("CORVANTI_TEMP_DIR", base.c_str());

  // Ordinary runs that used their folder leave nothing.
  for (int run = 0; run < 3; ++run) {
    // Each child writes a file into its folder and ends through std::exit, so the folder is not
    // empty when it has to go. The return after the exit only gives the lambda its int type.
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
              // A child killed by SIGKILL runs no exit handling. The test expects -1 back and its
              // folder left in place.
              std::ofstream(PrivateTempFolder() / "extracted") << "x";
              ::raise(SIGKILL);
              return 0;
            }),
            -1);
  ASSERT_EQ(PrivateFoldersIn(base).size(), 1u);
  Signal made;
  Signal release;
  // A plain fork is used here because this child has to stay alive while the parent checks. made
  // tells the parent that the child's folder exists, and release lets the child end.
  const pid_t living = ::fork();
  if (living == 0) {
    PrivateTempFolder();
    made.Raise();
    release.Wait();
    std::exit(0);
  }
  ASSERT_TRUE(made.Wait());
  // Making the living child's folder swept the killed child's folder, so the one folder now listed
  // belongs to the living child.
  const std::vector<std::filesystem::path> afterSweep = PrivateFoldersIn(base);
  ASSERT_EQ(afterSweep.size(), 1u) << "the dead one's went, the living one's is there";
  // A second process beside the living one leaves that one's folder alone.
  EXPECT_EQ(RunInChild([] {
              // This child also ends normally. A list equal to afterSweep shows that its own
              // folder went and the living child's folder stayed.
              PrivateTempFolder();
              std::exit(0);
              return 0;
            }),
            0);
  EXPECT_EQ(PrivateFoldersIn(base), afterSweep);
  release.Raise();
  ::waitpid(living, nullptr, 0);
  // Once the living child has ended and been reaped, its folder is gone too.
  EXPECT_TRUE(PrivateFoldersIn(base).empty());
  std::filesystem::remove_all(base);
}

TEST(KnownFoldersTest, AGoneOrForeignSessionFolderIsNeverUsedForThePrivateFolder) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("cp-known-folders-session-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "home");
  // With CORVANTI_TEMP_DIR given as nullptr and HOME inside base, the expected parent is
  // HOME/.cache.
  ScopedVariable temp("CORVANTI_TEMP_DIR", nullptr);
  ScopedVariable home("HOME", (base / "home").c_str());
  const std::filesystem::path session = base / "session";
  {
    ScopedVariable variable("XDG_RUNTIME_DIR", session.c_str());
    // The child returns 0 when its folder's parent is HOME/.cache. The session path was never
    // made, so it has to be passed over rather than created.
    const int status = RunInChild([&] { return PrivateTempFolder().parent_path() == base / "home" / ".cache" ? 0 : 1; });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(session)) << "a gone session folder is not made again";
  }
  // Only root can give the session folder to uid and gid 65534. A session folder owned by another
  // user has to be passed over and left empty.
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

// A base folder for private folders, removed with what it holds.
class PrivateBase {
 public:
  // The pid suffix keeps concurrent test processes apart, and anything left at the path is removed
  // before the folder is made again.
  explicit PrivateBase(const char* name)
      : path_(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  PrivateBase(const PrivateBase&) = delete;
  PrivateBase& operator=(const PrivateBase&) = delete;
  ~PrivateBase() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  FolderHandle Open() const {
    return FolderHandle::OpenThroughSafeFolders(path_, FolderHandle::Missing::kFail, 0755, true);
  }

 private:
  std::filesystem::path path_;
};

TEST(KnownFoldersTest, AFolderThatCannotBeLockedIsTriedAFewTimesThenSaidWhy) {
  const PrivateBase base("cp-known-folders-lock");
  int tries = 0;
  std::size_t mostFolders = 0;
  // Stands in for a lock that always fails. It counts tries, records how many private folders
  // exist at that moment, and fails with errno set to EBADF.
  const internal::FolderLock refused = [&](int) {
    ++tries;
    mostFolders = std::max(mostFolders, PrivateFoldersIn(base.path()).size());
    errno = EBADF;
    return -1;
  };
  // Stderr is captured so the test can check that the reason also appears there, on one line.
  testing::internal::CaptureStderr();
  std::uint32_t code = 0;
  std::string text;
  try {
    internal::PrivateFolder folder(base.Open(), refused);
    // Reached only if construction succeeded even though every lock failed.
    ADD_FAILURE() << "made " << folder.folder();
  } catch (const CPCommon::Win32Exception& error) {
    code = error.code();
    text = error.what();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  // The exception's code carries the errno that the lock set, EBADF.
  EXPECT_EQ(code, static_cast<std::uint32_t>(EBADF));
  EXPECT_GE(tries, 1);
  EXPECT_LE(tries, 5) << "a few tries, never an endless loop";
  // A peak of 1 means each folder whose lock failed was removed before the next one was made, and
  // the next check shows the last one went too.
  EXPECT_EQ(mostFolders, 1u) << "each folder that could not be locked goes before the next";
  EXPECT_TRUE(PrivateFoldersIn(base.path()).empty());
  // The expected reason names the base path and the text that strerror gives for EBADF.
  const std::string reason = "no private folder for working copies can be made in " + base.path().string() +
                             ": its lock is refused (" + std::strerror(EBADF) + ")";
  EXPECT_NE(text.find(reason), std::string::npos) << text;
  EXPECT_NE(said.find(reason), std::string::npos) << said;
  // The only newline is the last character, so the reason was written as a single line.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;

  // The lock working again, the next try makes one.
  const internal::PrivateFolder folder(base.Open());
  // Built without a lock argument, the next PrivateFolder succeeds and is then the only private
  // folder in base.
  EXPECT_EQ(PrivateFoldersIn(base.path()), std::vector<std::filesystem::path>{folder.folder()});
}

// Binds a Unix socket at address and closes it, which leaves a socket file with no listener. The
// zeroed sockaddr_un and the copy limit of size minus one keep sun_path terminated for a long
// path.
void LeaveSocketFile(const std::filesystem::path& address) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, address.c_str(), sizeof where.sun_path - 1);
  EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0) << address;
  ::close(listener);
}

TEST(KnownFoldersTest, TheSweepTakesOnlyFoldersThatCarryThePrivateFoldersMark) {
  const PrivateBase base("cp-known-folders-mark");
  const std::filesystem::path& at = base.path();
  // Makes a 0700 folder under base, with the private folders' mark file inside it when marked is
  // true.
  const auto folder = [&](const char* name, bool marked) {
    std::filesystem::create_directory(at / name);
    ::chmod((at / name).c_str(), 0700);
    if (marked) std::ofstream(at / name / internal::kPrivateFolderMark) << "";
    return at / name;
  };
  // The runtime folder of a user with a six-digit number, with a temporary folder of /tmp.
  const std::filesystem::path runtime = folder("corvanti-123456", false);
  LeaveSocketFile(runtime / "{A3346436-3E5C-4016-A3FC-0F13C4EC42FD}@1.0");
  { std::ofstream(runtime / "lock.Vigilor") << ""; }
  const std::filesystem::path unmarked = folder("corvanti-abcDEF", false);
  const std::filesystem::path held = folder("corvanti-held00", true);
  // Holding an exclusive flock on held's folder makes it look like a living process's folder, so
  // the sweep has to keep it even though it is marked.
  const int holder = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // A dead process's: its working copies go, a link among them without its target.
  const std::filesystem::path leftover = folder("corvanti-left00", true);
  std::filesystem::create_directories(leftover / "pellora_tmp_0");
  { std::ofstream(leftover / "pellora_tmp_0" / "Plan.txt") << "x"; }
  { std::ofstream(at / "outside") << "x"; }
  // The link points out of leftover. Removing leftover must take the link but leave at/outside in
  // place.
  std::filesystem::create_symlink(at / "outside", leftover / "link");
  std::filesystem::path foreign;
  // Only root can give a folder to uid 65534. Otherwise foreign stays empty and the loop below
  // skips it.
  if (::geteuid() == 0) {
    foreign = folder("corvanti-other0", true);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  std::filesystem::path made;
  {
    // Making a PrivateFolder runs the sweep over base before these checks.
    const internal::PrivateFolder own(base.Open());
    made = own.folder();
    EXPECT_TRUE(std::filesystem::exists(made / internal::kPrivateFolderMark));
    for (const std::filesystem::path& kept : {runtime, unmarked, held, foreign}) {
      if (kept.empty()) continue;
      SCOPED_TRACE(kept.string());
      EXPECT_TRUE(std::filesystem::is_directory(kept));
    }
    // runtime has to hold exactly two entries, the socket and the lock file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runtime), {}), 2) << "socket and lock stay";
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(at / "outside"));
  }
  // Destroying own removes the folder it made.
  EXPECT_FALSE(std::filesystem::exists(made)) << "its own goes with it";
  ::close(holder);
}

TEST(KnownFoldersTest, APrivateFolderIsNeverMadeWhereAnotherUserCouldMoveIt) {
  const PrivateBase base("cp-known-folders-open");
  // Mode 0777 lets any user remove or rename entries in open.
  const std::filesystem::path open = base.path() / "open";
  std::filesystem::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  std::filesystem::create_directories(base.path() / "home");
  ScopedVariable home("HOME", (base.path() / "home").c_str());
  {
    ScopedVariable temp("CORVANTI_TEMP_DIR", open.c_str());
    // The child returns 0 when PrivateTempFolder throws with EACCES, 2 for any other code, and 1
    // when it makes a folder.
    EXPECT_EQ(RunInChild([] {
                try {
                  PrivateTempFolder();
                } catch (const CPCommon::Win32Exception& error) {
                  return error.code() == EACCES ? 0 : 2;
                }
                return 1;
              }),
              0);
    // Nothing, not even a half-made folder, is left in open.
    EXPECT_TRUE(std::filesystem::is_empty(open));
  }
  // An open session folder is passed over for the home's cache, as a missing one is.
  ScopedVariable temp("CORVANTI_TEMP_DIR", nullptr);
  // With no temp override, the open folder given as XDG_RUNTIME_DIR has to be passed over, and the
  // private folder is made in HOME/.cache instead.
  ScopedVariable session("XDG_RUNTIME_DIR", open.c_str());
  EXPECT_EQ(RunInChild([&] { return PrivateTempFolder().parent_path() == base.path() / "home" / ".cache" ? 0 : 1; }),
            0);
  EXPECT_TRUE(std::filesystem::is_empty(open));
}

}  // namespace
}  // namespace CorvantiPellora::Platform
