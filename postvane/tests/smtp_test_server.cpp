/*
 * Runs the Python SMTP test server as a child process and reads back what it recorded. The
 * constructor builds the command line from Options and spawns python3 with its stdout piped back.
 * It then waits up to thirty seconds for a READY line carrying the listening port. The destructor
 * sends SIGTERM and reaps the child. Messages and AuthAttempts parse the JSON the server writes
 * into the output folder, so each call sees whatever has been written so far.
 */
#include "postvane/tests/smtp_test_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

// The JSON reader of this Boost names the bind placeholders (_1) unqualified, so it
// needs them in the global namespace; asking for that keeps the build quiet.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>

extern char** environ;

namespace CorvantiPellora::Postvane::Testing {
namespace {

// Reads the child's first line ("READY <port>"); gives up when the child dies or
// has said nothing within the limit.
std::string ReadFirstLine(int descriptor, std::chrono::seconds limit) {
  // The deadline is fixed once, so a child that writes in small pieces cannot stretch the total
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{descriptor, POLLIN, 0};
    // poll returns 0 on timeout and -1 on error; both end the wait, and whatever text has arrived
    // is returned.
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    // A count of 0 means the child closed its end of the pipe, as it does when it exits.
    if (count <= 0) break;
    // More than the first line may be appended here; the caller reads only the first two words.
    line.append(buffer, static_cast<std::size_t>(count));
  }
  return line;
}

boost::property_tree::ptree ReadJson(const std::filesystem::path& path) {
  boost::property_tree::ptree tree;
  // read_json throws on a missing or malformed file, which fails the calling test.
  boost::property_tree::read_json(path.string(), tree);
  return tree;
}

}  // namespace

SmtpTestServer::SmtpTestServer(const std::filesystem::path& outputFolder, Options options)
    : output_(outputFolder) {
  std::filesystem::create_directories(output_);
  const char* tls = options.tls == Tls::kNone ? "none" : options.tls == Tls::kStartTls ? "starttls" : "implicit";
  // Every option is passed even when it is empty, so the script always gets explicit values. The
  // lifetime of 120 is the two-minute limit after which the server stops by itself.
  std::vector<std::string> arguments = {"/usr/bin/python3",
                                        CP_SOURCE_DIR "/postvane/tests/smtp_server.py",
                                        "--out",
                                        output_.string(),
                                        "--user",
                                        options.user,
                                        "--password",
                                        options.password,
                                        "--tls",
                                        tls,
                                        "--refuse-rcpt",
                                        options.refuseRecipientsWith,
                                        "--defer-rcpt",
                                        options.deferRecipientsWith,
                                        "--port",
                                        std::to_string(options.port),
                                        "--hold-until",
                                        options.holdDataUntil.string(),
                                        "--lifetime",
                                        "120"};
  std::vector<char*> argv;
  // argv points into the buffers of arguments, so arguments must stay alive and unchanged until
  // posix_spawn has run.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and the child closes the read end, so only
  // the parent can read.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  const int spawned = posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the write end at once; otherwise read would never see end-of-file
  // after the child exits.
  close(pipeEnds[1]);
  if (spawned != 0) {
    // With child_ at -1, the destructor has no process to signal.
    child_ = -1;
    close(pipeEnds[0]);
    ADD_FAILURE() << "cannot start the SMTP test server";
    return;
  }
  const std::string line = ReadFirstLine(pipeEnds[0], std::chrono::seconds(30));
  close(pipeEnds[0]);
  std::istringstream words(line);
  std::string ready;
  // If the number cannot be extracted, port_ ends up 0, which the check below catches.
  words >> ready >> port_;
  // On a bad start the child is left running until the destructor terminates it, and port()
  // reports 0.
  if (ready != "READY" || port_ <= 0) {
    port_ = 0;
    ADD_FAILURE() << "the SMTP test server did not start: " << line;
  }
}

SmtpTestServer::~SmtpTestServer() {
  // Only a started child is signalled, and waitpid reaps it so no zombie process remains.
  if (child_ > 0) {
    kill(child_, SIGTERM);
    int status = 0;
    waitpid(child_, &status, 0);
  }
}

std::vector<boost::property_tree::ptree> SmtpTestServer::Messages() const {
  std::vector<boost::property_tree::ptree> messages;
  // Files are read from number 1 upward, and the first missing number ends the list, so any file
  // after a gap is not returned.
  for (int number = 1;; ++number) {
    const std::filesystem::path path = output_ / ("message-" + std::to_string(number) + ".json");
    if (!std::filesystem::exists(path)) break;
    messages.push_back(ReadJson(path));
  }
  return messages;
}

std::vector<boost::property_tree::ptree> SmtpTestServer::AuthAttempts() const {
  std::vector<boost::property_tree::ptree> attempts;
  std::ifstream events(output_ / "events.jsonl");
  std::string line;
  // Each line is one JSON object. A missing file gives an empty list, because the stream fails at
  // once.
  while (std::getline(events, line)) {
    std::istringstream text(line);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(text, tree);
    attempts.push_back(tree);
  }
  return attempts;
}

int ClosedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port. The function returns 0 if bind or
  // getsockname fails.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

std::vector<std::string> Strings(const boost::property_tree::ptree& array) {
  std::vector<std::string> texts;
  // Only each child's value is collected; the keys, which are empty for JSON array elements, are
  // ignored.
  for (const auto& child : array) texts.push_back(child.second.data());
  return texts;
}

}  // namespace CorvantiPellora::Postvane::Testing
