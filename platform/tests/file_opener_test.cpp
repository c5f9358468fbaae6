#include "platform/file_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace CorvantiPellora::Platform {
namespace {

namespace fs = std::filesystem;

class XdgFileOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cp-opener-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fifo_ = folder_ / "arguments";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // Stands in for xdg-open: writes each argument it got on a line of its own.
    script_ = folder_ / "fake-open";
    std::ofstream(script_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                           << fifo_.string() << "'\n";
    fs::permissions(script_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Blocks until the fake program has written its arguments.
  std::vector<std::string> ReceivedArguments() {
    std::ifstream in(fifo_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path folder_;
  fs::path fifo_;
  fs::path script_;
};

TEST_F(XdgFileOpenerTest, PassesOneAbsolutePathWithoutAShell) {
  struct Case {
    fs::path given;
    fs::path expected;
  };
  const Case cases[] = {
      {folder_ / "a b; echo $(id) `x` > y.txt", folder_ / "a b; echo $(id) `x` > y.txt"},
      {"-n relative name.txt", fs::current_path() / "-n relative name.txt"},
  };
  XdgFileOpener opener(script_.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    ASSERT_TRUE(opener.Open(c.given));
    EXPECT_EQ(ReceivedArguments(), std::vector<std::string>{c.expected.string()});
  }
  EXPECT_FALSE(fs::exists(folder_ / "y.txt"));
}

TEST_F(XdgFileOpenerTest, MissingProgramIsAFailure) {
  XdgFileOpener opener((folder_ / "no-such-program").string());
  EXPECT_FALSE(opener.Open(folder_ / "file.txt"));
}

}  // namespace
}  // namespace CorvantiPellora::Platform
