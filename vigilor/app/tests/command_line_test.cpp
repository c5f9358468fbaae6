/*
 * Tests HandleCommandLine and QuietQtRuntimeFolderWarning. The first test runs a table of argument
 * lists through HandleCommandLine and compares the optional exit status with the start of what it
 * writes to the output and error streams; an empty expected start means that stream must stay
 * empty. The second test installs a recording Qt message handler, quiets the runtime-folder
 * warning twice, then sends three warnings and checks that only the XDG_RUNTIME_DIR one is
 * dropped.
 */
#include "vigilor/app/command_line.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace CorvantiPellora::Tocsinet {
namespace {

TEST(CommandLineTest, HelpVersionQtOptionsAndEverythingElse) {
  const struct {
    std::vector<const char*> arguments;
    // std::nullopt means HandleCommandLine returns no status, as for Qt's own options such as
    // -platform offscreen; a number is the status the program exits with.
    std::optional<int> exitCode;
    const char* output;  // its start
    const char* errors;  // its start
  } cases[] = {
      {{}, std::nullopt, "", ""},
      {{"--help"}, 0, "usage: vigilor ", ""},
      {{"-h"}, 0, "usage: vigilor ", ""},
      {{"--version"}, 0, "vigilor 1.0\n", ""},
      {{"--bogus", "--help"}, 0, "usage: vigilor ", ""},
      {{"-platform", "offscreen"}, std::nullopt, "", ""},
      {{"--platform", "offscreen", "-reverse"}, std::nullopt, "", ""},
      {{"-style=fusion", "-session", "1234_5"}, std::nullopt, "", ""},
      {{"-display", ":3", "-sync"}, std::nullopt, "", ""},
      {{"--bogus"}, 2, "", "vigilor: unknown option --bogus\nusage: vigilor "},
      {{"-platform", "offscreen", "plan.plr"}, 2, "", "vigilor: unknown option plan.plr\nusage: vigilor "},
      {{"-reverse=1"}, 2, "", "vigilor: unknown option -reverse=1\nusage: vigilor "},
      {{"-"}, 2, "", "vigilor: unknown option -\nusage: vigilor "},
      {{"-platform"}, 2, "", "vigilor: -platform needs a value\nusage: vigilor "},
  };
  for (const auto& test : cases) {
    // argv[0] is the program name, so the case's arguments start at argv[1], as they would for
    // main.
    std::vector<const char*> argv{"vigilor"};
    argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
    std::string trace;
    for (const char* argument : test.arguments) trace += std::string(argument) + " ";
    SCOPED_TRACE(trace);
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(HandleCommandLine(static_cast<int>(argv.size()), argv.data(), out, errors), test.exitCode);
    EXPECT_TRUE(out.str().starts_with(test.output)) << out.str();
    EXPECT_TRUE(errors.str().starts_with(test.errors)) << errors.str();
    // starts_with an empty prefix always passes, so an empty expectation needs this exact
    // comparison.
    if (std::string(test.output).empty()) {
      EXPECT_EQ(out.str(), "");
    }
    if (std::string(test.errors).empty()) {
      EXPECT_EQ(errors.str(), "");
    }
  }
}

// Messages received by Record; it is at file scope because a plain function pointer is the handler
// and cannot capture.
std::vector<std::string> told;

void Record(QtMsgType, const QMessageLogContext&, const QString& message) { told.push_back(message.toStdString()); }

TEST(CommandLineTest, OnlyQtsRuntimeFolderWarningIsDropped) {
  // The earlier handler is kept so it can be put back once the three warnings are sent.
  const QtMessageHandler before = qInstallMessageHandler(&Record);
  QuietQtRuntimeFolderWarning();
  QuietQtRuntimeFolderWarning();  // a second call keeps the first handler behind it
  // Cleared after the handlers are in place, so only the three warnings below are compared.
  told.clear();
  qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-ann'");
  qWarning("QStandardPaths: wrong permissions on runtime directory /run/user/1000");
  qWarning("something else");
  qInstallMessageHandler(before);
  EXPECT_EQ(told, (std::vector<std::string>{"QStandardPaths: wrong permissions on runtime directory /run/user/1000",
                                            "something else"}));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
