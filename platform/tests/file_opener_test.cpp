#include "platform/file_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tests/scoped_variable.h"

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

// What the opener says when the file does not open: at once when xdg-open is not in
// PATH, later from the thread that waits for it when it fails; a program that opened
// the file says nothing.
TEST_F(XdgFileOpenerTest, SaysWhyTheFileDidNotOpen) {
  struct Case {
    const char* what;
    std::string script;  // the stand-in's body; empty: xdg-open looked up in an empty PATH
    std::string reason;
    bool during;  // heard during the call
  };
  const Case cases[] = {
      {"xdg-open missing from PATH", "",
       "xdg-open cannot be started: No such file or directory (not found in PATH; it comes with xdg-utils)", true},
      {"no program for the type", "exit 3", "PROGRAM found no program that opens this kind of file (status 3)", false},
      {"the program it started failed", "exit 4", "the program that PROGRAM started failed (status 4)", false},
      {"another status", "exit 9", "PROGRAM failed (status 9)", false},
      {"ended by a signal", "kill -KILL $$", "PROGRAM was ended by signal 9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScopedVariable> path;
    std::string program = "xdg-open";
    if (c.script.empty()) {
      fs::create_directories(folder_ / "empty");
      path.emplace("PATH", (folder_ / "empty").c_str());
    } else {
      program = (folder_ / "stand-in").string();
      std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
      fs::permissions(program, fs::perms::owner_all);
    }
    std::string reason = c.reason;
    if (const std::size_t at = reason.find("PROGRAM"); at != std::string::npos) reason.replace(at, 7, program);

    std::promise<std::pair<std::string, std::thread::id>> heard;
    std::future<std::pair<std::string, std::thread::id>> told = heard.get_future();
    XdgFileOpener(program).OpenOrReport(folder_ / "plan.cpd", [&heard](const std::string& why) {
      heard.set_value({why, std::this_thread::get_id()});
    });
    // Only a bound for a broken run: the stand-ins end at once.
    ASSERT_EQ(told.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [why, thread] = told.get();
    EXPECT_EQ(why, reason);
    EXPECT_EQ(thread == std::this_thread::get_id(), c.during);
  }
}

}  // namespace
}  // namespace CorvantiPellora::Platform
