#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include "common/win32_exception.h"
#include "platform/message_endpoint.h"
#include "platform/tests/scoped_variable.h"

namespace CorvantiPellora::Platform {
namespace {

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() /
            ("cp-runtime-folder-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  static unsigned int ModeOf(const std::filesystem::path& path) {
    struct stat state {};
    EXPECT_EQ(::lstat(path.c_str(), &state), 0);
    return state.st_mode & 0777;
  }

  // The error code of the refusal, or 0 when the folder was accepted.
  static std::uint32_t RefusalCode() {
    try {
      RuntimeFolder();
    } catch (const CPCommon::Win32Exception& error) {
      return error.code();
    }
    return 0;
  }

  std::filesystem::path base_;
};

TEST_F(RuntimeFolderTest, VariablesChooseTheFolderInTheirOrder) {
  const std::string own = (base_ / "own" / "runtime").string();
  const std::string xdg = (base_ / "xdg").string();
  std::filesystem::create_directories(xdg);
  {
    ScopedVariable runtime("CORVANTI_RUNTIME_DIR", own.c_str());
    ScopedVariable session("XDG_RUNTIME_DIR", xdg.c_str());
    EXPECT_EQ(RuntimeFolder(), std::filesystem::path(own));
  }
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", "relative/is/ignored");
  ScopedVariable session("XDG_RUNTIME_DIR", xdg.c_str());
  const std::filesystem::path folder = RuntimeFolder();
  EXPECT_EQ(folder, std::filesystem::path(xdg) / "corvanti");
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(RuntimeFolder(), folder);
}

TEST_F(RuntimeFolderTest, WithoutVariablesTheFolderIsPerUserUnderTmp) {
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", nullptr);
  ScopedVariable session("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(RuntimeFolder(), std::filesystem::path("/tmp/corvanti-" + std::to_string(::geteuid())));
}

TEST_F(RuntimeFolderTest, AFolderOpenToOthersIsNarrowed) {
  const std::filesystem::path folder = base_ / "wide";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", folder.c_str());
  EXPECT_EQ(RuntimeFolder(), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST_F(RuntimeFolderTest, LinksFilesAndForeignFoldersAreRefused) {
  const std::filesystem::path target = base_ / "target";
  std::filesystem::create_directory(target);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(target, base_ / "link");
  { std::ofstream(base_ / "file") << "x"; }
  struct Case {
    const char* name;
    std::uint32_t code;
  };
  const Case cases[] = {{"link", ELOOP}, {"file", ENOTDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable runtime("CORVANTI_RUNTIME_DIR", (base_ / c.name).c_str());
    EXPECT_EQ(RefusalCode(), c.code);
  }
  EXPECT_EQ(ModeOf(target), 0755u) << "the link's target is left alone";

  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  const std::filesystem::path foreign = base_ / "foreign";
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", foreign.c_str());
  EXPECT_EQ(RefusalCode(), static_cast<std::uint32_t>(EACCES));
}

TEST_F(RuntimeFolderTest, ASharedFolderTakenByOthersFallsBackUnderTheHome) {
  // Short paths: an endpoint's socket must fit in the fallback.
  char pattern[] = "/tmp/cp-rf-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path base = pattern;
  const std::filesystem::path shared = base / "t";
  const std::filesystem::path home = base / "h";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(home);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::filesystem::path fallback = home / ".cache" / (std::string("corvanti-run-") + host);
  const std::filesystem::path taken = shared / ("corvanti-" + std::to_string(::geteuid()));
  std::filesystem::create_directories(base / "elsewhere");
  ScopedVariable runtime("CORVANTI_RUNTIME_DIR", nullptr);
  ScopedVariable session("XDG_RUNTIME_DIR", nullptr);
  ScopedVariable homeVariable("HOME", home.c_str());

  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: cannot be planted here
    bool fallsBack;
  };
  const Case cases[] = {
      {"own folder", [&] { return std::filesystem::create_directory(taken); }, false},
      {"link", [&] {
         std::filesystem::create_directory_symlink(base / "elsewhere", taken);
         return true;
       }, true},
      {"file", [&] { return static_cast<bool>(std::ofstream(taken) << "x"); }, true},
      {"another user's folder", [&] {
         if (::geteuid() != 0) return false;
         std::filesystem::create_directory(taken);
         return ::chmod(taken.c_str(), 0777) == 0 && ::chown(taken.c_str(), 65534, 65534) == 0;
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(taken);
    if (!c.plant()) continue;
    const std::filesystem::path folder = RuntimeFolder(shared);
    EXPECT_EQ(folder, c.fallsBack ? fallback : taken);
    EXPECT_EQ(ModeOf(folder), 0700u);
    // The window for other programs is made there and found again.
    MessageEndpoint window(L"c", L"w", [](const WindowMessage&) { return 1; }, MessageEndpoint::Serving::kByOwnThread,
                           RuntimeFolder(shared));
    EXPECT_EQ(FindEndpoint(L"c", L"w", RuntimeFolder(shared)), window.Address());
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace CorvantiPellora::Platform
