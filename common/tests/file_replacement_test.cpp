/*
 * Tests ReplaceFileContent, each test in a fresh mkdtemp folder that TearDown removes. The tests
 * check the content and mode the target ends with, and the beforeRename callback, which runs while
 * the temporary holds the new content and the old file is still in place. They also check that
 * failures keep the old file and leave no temporary, and that temporaries left by writers killed
 * through BlockedReplacement are removed at the next save.
 */
#include "common/file_replacement.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/tests/blocked_replacement.h"

namespace CorvantiPellora::CPCommon {
namespace {

using Testing::BlockedReplacement;
using Testing::TemporariesOf;

class FileReplacementTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "cp-replace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Lists the whole folder, so any leftover temporary or stray file makes the set comparison fail.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::filesystem::path folder_;
};

TEST_F(FileReplacementTest, NewContentWithModeSixHundredAndNothingElseLeft) {
  const std::filesystem::path target = folder_ / "settings.xml";
  Write(target, "old");
  ::chmod(target.c_str(), 0644);
  // The embedded NUL makes an 11-byte content, so it must be written by length, not cut at the
  // NUL; the default mode 0600 replaces the old 0644.
  ASSERT_FALSE(ReplaceFileContent(target, std::string("new\0content", 11)));
  EXPECT_EQ(Read(target), std::string("new\0content", 11));
  struct stat state{};
  ASSERT_EQ(::stat(target.c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(), std::set<std::string>{"settings.xml"});
}

TEST_F(FileReplacementTest, TheAskedModeIsTheFilesFromBeforeItsRename) {
  struct Case {
    const char* what;
    unsigned int mode;
  };
  const Case cases[] = {{"readable by all", 0644}, {"private", 0600}, {"read-only", 0444}};
  // A umask of 077 would turn 0644 into 0600; expecting 0644 exactly shows the asked mode is
  // applied in full.
  const ::mode_t mask = ::umask(077);  // must not narrow the asked mode
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path target = folder_ / "HKEY_LOCAL_MACHINE.ini";
    std::filesystem::remove(target);
    unsigned int before = 0;
    // The callback records the temporary's mode, so the mode is checked as already set before the
    // rename, not changed after it.
    const std::error_code error = ReplaceFileContent(
        target, "[a]\n",
        [&]() -> std::error_code {
          // The temporary, as it is about to become target.
          for (const std::string& name : TemporariesOf(target)) {
            struct stat state{};
            if (::stat((folder_ / name).c_str(), &state) == 0) before = state.st_mode & 07777;
          }
          return {};
        },
        c.mode);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(before, c.mode);
    struct stat state{};
    ASSERT_EQ(::stat(target.c_str(), &state), 0);
    EXPECT_EQ(state.st_mode & 07777, c.mode);
    EXPECT_EQ(Read(target), "[a]\n");
    EXPECT_EQ(Names(), std::set<std::string>{"HKEY_LOCAL_MACHINE.ini"});
  }
  ::umask(mask);
  const std::filesystem::path target = folder_ / "bad-mode";
  // 010644 has a bit beyond 07777, so it is refused with invalid_argument before any file is
  // created.
  EXPECT_EQ(ReplaceFileContent(target, "x", {}, 010644), std::errc::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(TemporariesOf(target).empty());
}

TEST_F(FileReplacementTest, FailuresLeaveTheOldFileAndNoTemporary) {
  const std::filesystem::path target = folder_ / "settings.xml";
  Write(target, "old");
  // beforeRename sees the new content on disk and the old file still in place.
  std::vector<std::string> seen;
  // The callback's error is returned as is and stops the rename; the old file stays and the
  // temporary is removed.
  const std::error_code refused = ReplaceFileContent(target, "new", [&]() -> std::error_code {
    seen.push_back(Read(target));
    for (const std::string& name : TemporariesOf(target)) seen.push_back(Read(folder_ / name));
    return std::make_error_code(std::errc::operation_canceled);
  });
  EXPECT_EQ(refused, std::make_error_code(std::errc::operation_canceled));
  EXPECT_EQ(seen, (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"settings.xml"});

  // A folder in the target's place: the rename fails.
  std::filesystem::create_directories(folder_ / "blocked.xml" / "inside");
  // A folder at the target makes the rename fail with is_a_directory; only the two original names
  // remain, so the temporary is gone too.
  EXPECT_EQ(ReplaceFileContent(folder_ / "blocked.xml", "new"), std::errc::is_a_directory);
  EXPECT_EQ(Names(), (std::set<std::string>{"blocked.xml", "settings.xml"}));

  EXPECT_EQ(ReplaceFileContent(folder_ / "missing" / "settings.xml", "new"), std::errc::no_such_file_or_directory);
}

// Two blocked writers leave two temporaries. After the first is killed, the next save removes its
// temporary but keeps the one whose writer is still running.
TEST_F(FileReplacementTest, AKilledWritersTemporaryGoesAtTheNextSaveButALiveOnesStays) {
  const std::filesystem::path target = folder_ / "settings.xml";
  ASSERT_FALSE(ReplaceFileContent(target, "first"));

  BlockedReplacement killed(target, "killed writer");
  ASSERT_EQ(TemporariesOf(target).size(), 1u);
  const std::string killedTemporary = TemporariesOf(target).front();
  EXPECT_EQ(Read(folder_ / killedTemporary), "killed writer");
  {
    // A second writer saves while the first is still writing: its temporary is
    // not touched.
    BlockedReplacement live(target, "live writer");
    EXPECT_EQ(TemporariesOf(target).size(), 2u);
    EXPECT_EQ(Read(target), "first");
    // Killing alone removes nothing; the stale temporary stays until the next save.
    killed.Kill();
    EXPECT_EQ(Read(target), "first") << "the old file stays whole";
    EXPECT_EQ(TemporariesOf(target).size(), 2u);

    ASSERT_FALSE(ReplaceFileContent(target, "second"));
    EXPECT_EQ(Read(target), "second");
    const std::vector<std::string> left = TemporariesOf(target);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left.front(), killedTemporary);
    EXPECT_EQ(Read(folder_ / left.front()), "live writer");
  }  // the live writer is killed too

  ASSERT_FALSE(ReplaceFileContent(target, "third"));
  EXPECT_EQ(Read(target), "third");
  EXPECT_EQ(Names(), std::set<std::string>{"settings.xml"});
}

// Only regular files named as this target's temporaries go. The cases show that another target's
// stale temporary, suffixes of the wrong length or with a dot, other prefixes, a folder and a
// symlink all stay, and the symlink's target is untouched.
TEST_F(FileReplacementTest, OnlyTemporariesOfTheSameTargetAreRemoved) {
  const std::filesystem::path target = folder_ / "settings.xml";
  {
    // Leaving the block kills this writer, which leaves a stale temporary of other.xml to check
    // against.
    BlockedReplacement other(folder_ / "other.xml", "other");
  }
  const std::set<std::string> others = {
      TemporariesOf(folder_ / "other.xml").front(),  // another file's stale temporary
      ".settings.xml.partial-abc12",    // too short to be one
      ".settings.xml.partial-abc1234",  // too long
      ".settings.xml.partial-ab.123",
      "settings.xml.Ab12Cd",
      "settings.xml.bad",
  };
  for (const std::string& name : others) {
    if (!std::filesystem::exists(folder_ / name)) Write(folder_ / name, "keep");
  }
  std::filesystem::create_directory(folder_ / ".settings.xml.partial-Folder");
  std::filesystem::create_symlink(folder_ / "settings.xml.bad", folder_ / ".settings.xml.partial-Link12");

  ASSERT_FALSE(ReplaceFileContent(target, "new"));
  std::set<std::string> expected = others;
  expected.insert({"settings.xml", ".settings.xml.partial-Folder", ".settings.xml.partial-Link12"});
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(Read(folder_ / "settings.xml.bad"), "keep");
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
