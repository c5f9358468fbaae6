#include "platform/shared_block.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/win32_exception.h"
#include "platform/tests/child_process.h"

namespace CorvantiPellora::Platform {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kName[] = L"{3B049D52-D230-412d-BC88-8031F1A0B33C}";
constexpr std::size_t kSize = 522;

class SharedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("cp-shared-block-test-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    folder_ = base_ / "runtime";
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(base_); }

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
  EXPECT_TRUE(std::all_of(block.bytes().begin(), block.bytes().end(), [](std::byte b) { return b == std::byte{0}; }));
  std::memcpy(block.writableBytes().data(), "/home/u/plan.cpx", 16);

  const std::vector<std::string> entries = FolderEntries();
  ASSERT_EQ(entries.size(), 1u);
  struct stat state {};
  ASSERT_EQ(::stat((folder_ / entries[0]).c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0600u);

  const int status = RunInChild([&] {
    SharedBlock reader = SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_);
    if (std::memcmp(reader.bytes().data(), "/home/u/plan.cpx", 17) != 0) return 1;
    SharedBlock again = SharedBlock::Create(kName, kSize, folder_);
    if (!again.existed()) return 2;
    again.writableBytes()[kSize - 1] = std::byte{0x5A};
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
  EXPECT_EQ(CodeOf([&] { reader.writableBytes(); }), static_cast<std::uint32_t>(EACCES));
}

TEST_F(SharedBlockTest, TheNameLivesUntilTheLastHandleCloses) {
  auto creator = std::make_unique<SharedBlock>(SharedBlock::Create(kName, kSize, folder_));
  creator->writableBytes()[0] = std::byte{'C'};
  auto reader = std::make_unique<SharedBlock>(SharedBlock::Open(kName, kSize, SharedBlock::Access::kRead, folder_));
  creator.reset();
  EXPECT_EQ(reader->bytes()[0], std::byte{'C'}) << "the view outlives the creator's handle";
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

TEST_F(SharedBlockTest, ABlockLeftByADeadProcessCountsAsAbsent) {
  for (const bool openFirst : {true, false}) {
    SCOPED_TRACE(openFirst ? "open" : "create");
    const int status = RunInChild([&]() -> int {
      SharedBlock block = SharedBlock::Create(kName, kSize, folder_);
      block.writableBytes()[0] = std::byte{'X'};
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
  EXPECT_EQ(std::distance(fs::directory_iterator(base_), fs::directory_iterator()), 1) << "nothing beside the folder";

  EXPECT_EQ(CodeOf([&] { SharedBlock::Create(L"", kSize, folder_); }), static_cast<std::uint32_t>(EINVAL));
  EXPECT_EQ(CodeOf([&] { SharedBlock::Create(std::wstring(250, L'x'), kSize, folder_); }),
            static_cast<std::uint32_t>(ENAMETOOLONG));
  EXPECT_EQ(CodeOf([&] { SharedBlock::Create(std::wstring(100, L'/'), kSize, folder_); }),
            static_cast<std::uint32_t>(ENAMETOOLONG));
}

}  // namespace
}  // namespace CorvantiPellora::Platform
