// cp-sms-service: a stand-in for the SMS web service, for tests and for trying the
// alarm program without the real service.
//
//   cp-sms-service [--port N] [--time-limit SECONDS] [--dump]
//
// Binds 127.0.0.1 only (port 0: a free port) and prints the port on the first line
// of standard output. Keeps the alarms it is sent in memory. Prints what it holds
// on SIGUSR1, after every change with --dump, and when it stops: on SIGTERM or
// SIGINT, or by itself when the time limit (default 600 seconds) runs out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "common/program_options.h"
#include "tools/sms_service/generated/server/SmsWebServiceSoap.nsmap"
#include "tools/sms_service/generated/server/soapSmsWebServiceSoapService.h"
#include "tools/sms_service/sms_service_operations.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t dumpRequested = 0;

void OnStop(int) { stopRequested = 1; }
void OnDump(int) { dumpRequested = 1; }

constexpr char kUsageText[] =
    "usage: cp-sms-service [--port N] [--time-limit SECONDS] [--dump]\n"
    "       cp-sms-service (--help | --version)\n"
    "A stand-in for the SMS web service on 127.0.0.1 (port 0: a free one, printed on the\n"
    "first line). Prints the alarms it holds on SIGUSR1, after every change with --dump,\n"
    "and when it stops (SIGTERM, SIGINT, or the time limit, 600 seconds by default).\n";

struct Options {
  int port = 0;
  int timeLimitSeconds = 600;
  bool dump = false;
};

bool ParseNumber(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

// Fills options from the arguments; what is wrong with them, or nothing.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--dump") {
      options.dump = true;
      continue;
    }
    const bool port = argument == "--port";
    if (!port && argument != "--time-limit") {
      return (argument.starts_with("-") ? "unknown option " : "unexpected argument ") + argument;
    }
    if (i + 1 >= argc) return argument + " needs a value";
    const char* value = argv[++i];
    const bool good = port ? ParseNumber(value, 0, 65535, options.port)
                           : ParseNumber(value, 1, 24 * 3600, options.timeLimitSeconds);
    if (!good) {
      return "bad value for " + argument + ": " + value + (port ? " (0 to 65535)" : " (1 to 86400 seconds)");
    }
  }
  return std::nullopt;
}

int BoundPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

void InstallSignals() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnDump;
  sigaction(SIGUSR1, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  switch (CorvantiPellora::CPCommon::FindStandardOption(argc, argv)) {
    case CorvantiPellora::CPCommon::StandardOption::kHelp:
      std::cout << kUsageText;
      return 0;
    case CorvantiPellora::CPCommon::StandardOption::kVersion:
      std::cout << "cp-sms-service " << CorvantiPellora::CPCommon::kProgramVersion << "\n";
      return 0;
    case CorvantiPellora::CPCommon::StandardOption::kNone:
      break;
  }
  Options options;
  if (const auto problem = ParseOptions(argc, argv, options)) {
    std::cerr << "cp-sms-service: " << *problem << "\n" << kUsageText;
    return 2;
  }
  InstallSignals();
  auto& state = CorvantiPellora::SmsService::State();
  if (options.dump) state.dumpAfterChange = &std::cout;

  SmsWebServiceSoapService service(SOAP_C_UTFSTRING);
  service.bind_flags = SO_REUSEADDR;
  service.accept_timeout = -200000;  // wake up five times a second to look at the clock
  service.recv_timeout = 5;
  service.send_timeout = 5;
  service.recv_maxlength = 1u << 20;
  if (!soap_valid_socket(service.bind("127.0.0.1", options.port, 16))) {
    service.soap_stream_fault(std::cerr);
    return 1;
  }
  std::cout << BoundPort(service.master) << std::endl;

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeLimitSeconds);
  while (!stopRequested && std::chrono::steady_clock::now() < deadline) {
    if (dumpRequested) {
      dumpRequested = 0;
      state.alarms.Dump(std::cout);
    }
    if (!soap_valid_socket(service.accept())) {
      if (service.errnum == 0 || service.errnum == EINTR) continue;  // time-out or signal
      service.soap_stream_fault(std::cerr);
      continue;
    }
    // A failed request was answered with a fault already; the next one is served anyway.
    service.serve();
    service.destroy();
    state.answerTexts.clear();
  }
  state.alarms.Dump(std::cout);
  return 0;
}
