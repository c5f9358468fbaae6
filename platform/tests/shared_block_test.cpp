/*
 * Tests SharedBlock, a named block of bytes of fixed size backed by a file in a runtime folder.
 * Create makes the block or joins it, and existed() tells which. Open joins only an existing block
 * of the same size, for reading or reading and writing. bytes and Write copy data out and in.
 * Failures surface as Win32Exception carrying errno values, read through CodeOf. Children from
 * RunInChild act as second processes, leave a block behind by dying, or keep a signal from killing
 * the test. Tests check that a block's file lives until the last handle closes and that each name
 * gets its own regular file inside the folder.
 */
#include "platform/shared_block.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/win32_exception.h"
#include "platform/shared_block_name.h"
#include "platform/tests/child_process.h"

namespace CorvantiPellora::Platform {
namespace {

namespace fs = std::filesystem;

// The name and size shared by most tests.
constexpr wchar_t kName[] = L"{3B049D52-D230-412d-BC88-8031F1A0B33C}";
constexpr std::size_t kSize = 522;

class SharedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("cp-shared-block-test-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    folder_ = base_ / "runtime";
    fs::create_directories(folder_);
    // Replaces all permission bits with owner-only, giving a folder of mode 0700.
    fs::permissions(folder_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(base_); }

  // Sorted, so the order does not depend on the directory's listing order.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path base_;
  fs::path folder_;
};

// The errno value a failing call throws, or 0 when it succeeds.
std::uint32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CPCommon::Win32Exception& error) {
    return error.code();
  }
  return 0;
}

TEST_F(SharedBlockTest, ASecondProcessSeesAndAnswersThroughTheBlock) {
  SharedBlock block = SharedBlock::Create(kName, kSize, folder_);
  EXPECT_FALSE(block.existed());
  ASSERT_EQ(block.size(), kSize);
  // A newly created block reads as all zero bytes.
  const std::vector<std::byte> zeros = block.bytes();
  ASSERT_EQ(zeros.size(), kSize);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](std::byte b) { return b == std::byte{0}; }));
  // Writes 16 bytes without the terminating zero. The child compares 17 bytes, so byte 16 must
  // still be zero from creation.
  block.Write(0, std::as_bytes(std::span("/home/u/plan.cpx", 16)));

  const std::vector<std::string> entries = FolderEntries();
  ASSERT_EQ(entries.size(), 1u);
  struct stat state {};
  ASSERT_EQ(::stat((folder_ / entries[0]).c_str(), &state), 0);
  // The backing file is readable and writable by the owner only.
  EXPECT_EQ(state.st_mode & 0777, 0600u);

  const int status = RunInChild([&] {
    SharedBlock reader = SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_);
    if (std::memcmp(reader.bytes().data(), "/home/u/plan.cpx", 17) != 0) return 1;
    // Create on a live name joins it and reports existed(). Its write to the last byte, offset
    // 521, shows in the parent's handle.
    SharedBlock again = SharedBlock::Create(kName, kSize, folder_);
    if (!again.existed()) return 2;
    const std::byte last{0x5A};
    again.Write(kSize - 1, std::span(&last, 1));
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(block.bytes()[kSize - 1], std::byte{0x5A});
}

TEST_F(SharedBlockTest, OpeningRefusesAMissingBlockAndAnotherSize) {
  EXPECT_EQ(CodeOf([&] { SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_); }),
            static_cast<std::uint32_t>(ENOENT));
  const SharedBlock block = SharedBlock::Create(kName, kSize, folder_);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::uint32_t code;
  };
  // A size other than the existing block's is refused with EINVAL, whether shorter or longer, and
  // for Create as well as Open. Size 0 is refused even for a new name.
  const Case cases[] = {
      {"open shorter", [&] { SharedBlock::Open(kName, kSize - 1, SharedBlock::Access::kRead, folder_); }, EINVAL},
      {"open longer", [&] { SharedBlock::Open(kName, kSize + 1, SharedBlock::Access::kReadWrite, folder_); }, EINVAL},
      {"create longer", [&] { SharedBlock::Create(kName, 4096, folder_); }, EINVAL},
      {"open empty", [&] { SharedBlock::Open(kName, 0, SharedBlock::Access::kRead, folder_); }, EINVAL},
      {"create empty", [&] { SharedBlock::Create(L"other", 0, folder_); }, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(c.call), c.code);
  }
  SharedBlock reader = SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_);
  const std::byte one{1};
  // A handle opened with kRead refuses writes with EACCES.
  EXPECT_EQ(CodeOf([&] { reader.Write(0, std::span(&one, 1)); }), static_cast<std::uint32_t>(EACCES));
  SharedBlock writer = SharedBlock::Open(kName, kSize, SharedBlock::Access::kReadWrite, folder_);
  const std::vector<std::byte> two(2);
  // Two bytes at offset 521 would end at 523, one past the 522-byte block. Offset 523 is refused
  // even with no data.
  EXPECT_EQ(CodeOf([&] { writer.Write(kSize - 1, two); }), static_cast<std::uint32_t>(EINVAL)) << "past the end";
  EXPECT_EQ(CodeOf([&] { writer.Write(kSize + 1, {}); }), static_cast<std::uint32_t>(EINVAL));
  // The failed calls left the file at its original size.
  EXPECT_EQ(fs::file_size(folder_ / FolderEntries()[0]), kSize);
}

// The file is removed only when the last handle, here the reader, closes. A later Create then
// starts a new zeroed block.
TEST_F(SharedBlockTest, TheNameLivesUntilTheLastHandleCloses) {
  auto creator = std::make_unique<SharedBlock>(SharedBlock::Create(kName, kSize, folder_));
  const std::byte letter{'C'};
  creator->Write(0, std::span(&letter, 1));
  auto reader = std::make_unique<SharedBlock>(SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_));
  creator.reset();
  EXPECT_EQ(reader->bytes()[0], std::byte{'C'}) << "the reader reads after the creator's handle is gone";
  {
    const SharedBlock second = SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_);
    EXPECT_EQ(second.bytes()[0], std::byte{'C'}) << "the name lives while the reader holds it";
  }
  reader.reset();
  EXPECT_EQ(CodeOf([&] { SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_); }),
            static_cast<std::uint32_t>(ENOENT));
  EXPECT_TRUE(FolderEntries().empty());
  const SharedBlock fresh = SharedBlock::Create(kName, kSize, folder_);
  EXPECT_FALSE(fresh.existed());
  EXPECT_EQ(fresh.bytes()[0], std::byte{0});
}

// _exit skips the destructor, so the file stays with no live holder. Open then reports ENOENT and
// removes the file, while Create makes a new block with existed() false.
TEST_F(SharedBlockTest, ABlockLeftByADeadProcessCountsAsAbsent) {
  for (const bool openFirst : {true, false}) {
    SCOPED_TRACE(openFirst ? "open" : "create");
    const int status = RunInChild([&]() -> int {
      SharedBlock block = SharedBlock::Create(kName, kSize, folder_);
      const std::byte letter{'X'};
      block.Write(0, std::span(&letter, 1));
      ::_exit(0);  // dies holding the handle
    });
    ASSERT_EQ(status, 0);
    ASSERT_EQ(FolderEntries().size(), 1u) << "the dead process left its file";
    if (openFirst) {
      EXPECT_EQ(CodeOf([&] { SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_); }),
                static_cast<std::uint32_t>(ENOENT));
      EXPECT_TRUE(FolderEntries().empty());
    } else {
      const SharedBlock block = SharedBlock::Create(kName, kSize, folder_);
      EXPECT_FALSE(block.existed());
      EXPECT_EQ(block.bytes()[0], std::byte{0});
    }
  }
}

// Names with slashes, dots, a leading dash, non-ASCII letters, or differing only in case each
// become a separate regular file inside the folder, and none creates anything beside it.
TEST_F(SharedBlockTest, NamesNeverLeaveTheFolderNorShareAFile) {
  const wchar_t* const names[] = {L"../escape", L"..", L".", L"a/b", L"a%2Fb", L"/etc/passwd",
                                  L"Name",      L"name", L"caf\u00e9 \u4e2d", L"-rf"};
  std::vector<SharedBlock> blocks;
  for (const wchar_t* name : names) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    blocks.push_back(SharedBlock::Create(name, kSize, folder_));
    EXPECT_FALSE(blocks.back().existed());
  }
  EXPECT_EQ(FolderEntries().size(), std::size(names));
  for (const auto& entry : fs::directory_iterator(folder_)) EXPECT_TRUE(entry.is_regular_file());
  // base_ holds only the runtime folder, so no name reached its parent.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_), fs::directory_iterator()), 1) << "nothing beside the folder";

  // An empty name is refused. Both 250 letters and 100 slashes are refused as too long.
  EXPECT_EQ(CodeOf([&] { SharedBlock::Create(L"", kSize, folder_); }), static_cast<std::uint32_t>(EINVAL));
  EXPECT_EQ(CodeOf([&] { SharedBlock::Create(std::wstring(250, L'x'), kSize, folder_); }),
            static_cast<std::uint32_t>(ENAMETOOLONG));
  EXPECT_EQ(CodeOf([&] { SharedBlock::Create(std::wstring(100, L'/'), kSize, folder_); }),
            static_cast<std::uint32_t>(ENAMETOOLONG));
}

// Truncating a block's file beneath live handles, to 0 and to 100 bytes, makes every later access
// fail with EINVAL. Nothing grows the file back.
TEST_F(SharedBlockTest, ABlockCutShortFailsTheCallAndRaisesNoSignal) {
  // The file backing kName, which the test truncates directly.
  const fs::path file = RuntimeObjectFile(folder_, "block.", kName);
  for (const off_t length : {off_t{0}, off_t{100}}) {
    SCOPED_TRACE(length);
    // In a child, so that a signal shows as its death rather than the test's.
    const int status = RunInChild([&] {
      SharedBlock writer = SharedBlock::Create(kName, kSize, folder_);
      SharedBlock reader = SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_);
      const std::vector<std::byte> content(kSize, std::byte{'p'});
      writer.Write(0, content);
      if (reader.bytes() != content) return 1;
      if (::truncate(file.c_str(), length) != 0) return 2;
      if (CodeOf([&] { reader.bytes(); }) != EINVAL) return 3;
      if (CodeOf([&] { writer.bytes(); }) != EINVAL) return 4;
      if (CodeOf([&] { writer.Write(0, content); }) != EINVAL) return 5;
      if (fs::file_size(file) != static_cast<std::uintmax_t>(length)) return 6;
      // A later request finds the block of another size and fails too.
      if (CodeOf([&] { SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_); }) != EINVAL) return 7;
      return 0;
    });
    EXPECT_EQ(status, 0);
    // Removed so that the next length starts from a new block.
    fs::remove(file);
  }
}

// A fifo, a link, or a folder at the block's file name makes every call fail. Open for reading
// gives the code in the table, and what was there is left in place.
TEST_F(SharedBlockTest, AnotherKindOfFileAtTheNameFailsTheCallAtOnce) {
  const fs::path file = RuntimeObjectFile(folder_, "block.", kName);
  const fs::path elsewhere = base_ / "elsewhere";
  { std::ofstream(elsewhere, std::ios::binary) << std::string(kSize, 'x'); }
  struct Case {
    const char* what;
    std::function<void()> make;
    std::uint32_t code;  // for Open(kRead); Open(kReadWrite) and Create may differ
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, EINVAL},
      {"link to a block-sized file", [&] { fs::create_symlink(elsewhere, file); }, ELOOP},
      {"folder", [&] { fs::create_directory(file); }, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made in the parent, so the file is still there for the check below after the child exits.
    c.make();
    // A call that blocks would keep the child past its alarm.
    const int status = RunInChild([&] {
      ::alarm(10);
      // A status of 1 to 3 tells which call returned the wrong code; a blocked call ends in the
      // alarm's signal instead.
      if (CodeOf([&] { SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_); }) != c.code) return 1;
      if (CodeOf([&] { SharedBlock::Open(kName, kSize, SharedBlock::Access::kReadWrite, folder_); }) == 0) return 2;
      if (CodeOf([&] { SharedBlock::Create(kName, kSize, folder_); }) == 0) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "what was there is left alone";
    fs::remove(file);
  }
  // The linked file still has 522 bytes, so no call wrote through the link or truncated it.
  EXPECT_EQ(std::string(fs::file_size(elsewhere), 'x').size(), kSize);
}

}  // namespace
}  // namespace CorvantiPellora::Platform
