// chimlet-vigilor-probe: the alarm program's headless core with its hidden window, for
// tests of the add-in in separate processes. It serves the window from its loop (as the
// program's user-interface thread does) and takes commands on standard input:
//   open PATH   names PATH in the open-document block and asks every add-in window,
//               as the program does when a popup's document is opened
//   files       lists the watched documents
//   quit
// Every line it prints starts with "vigilor". It stops by itself after --time-limit
// seconds (default 120) or at the end of its input.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

#include "common/text_conversion.h"
#include "platform/message_endpoint.h"
#include "platform/shared_block.h"
#include "platform/window_messages_protocol.h"
#include "vigilor/document_opener.h"
#include "vigilor/hiden_window.h"
#include "vigilor/notification_events.h"
#include "vigilor/tocsinet_app.h"

namespace {

namespace Platform = CorvantiPellora::Platform;
namespace Tocsinet = CorvantiPellora::Tocsinet;
namespace CPCommon = CorvantiPellora::CPCommon;
using Clock = std::chrono::steady_clock;

void Print(const std::string& line) {
  std::printf("vigilor %s\n", line.c_str());
  std::fflush(stdout);
}

class Listener : public Tocsinet::NotificationEvents {
 public:
  void OnFileAdded(const std::filesystem::path& path) override { Print("added " + path.string()); }
  void OnFileChanged(const std::filesystem::path& path) override { Print("changed " + path.string()); }
};

// The program's side of an open request, in short: the path goes into the block, then
// each add-in window is asked until one answers non-zero. asked counts the windows.
std::int64_t OpenInHost(const std::u16string& path, int& asked) {
  Platform::SharedBlock block =
      Platform::SharedBlock::Create(L"{3B049D52-D230-412d-BC88-8031F1A0B33C}", 522);
  std::vector<std::byte> bytes(522);
  for (std::size_t i = 0; i < path.size() && i < 260; ++i) {
    bytes[2 * i] = static_cast<std::byte>(path[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::byte>(path[i] >> 8);
  }
  block.Write(0, bytes);
  asked = 0;
  for (const std::filesystem::path& window : Platform::EnumerateEndpoints(Platform::kAddinWindowClass)) {
    ++asked;
    Platform::WindowMessage message;
    message.message = MsgOpenDocument;
    const std::int64_t answer = Platform::SendMessage(window, message);
    if (answer != 0) return answer;
  }
  return 0;
}

void Run(const std::string& line, Tocsinet::CTocsinetApp& app) {
  const std::size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (command == "open") {
    int asked = 0;
    const std::int64_t answer = OpenInHost(CPCommon::WideToUtf16(CPCommon::Utf8ToWide(argument)), asked);
    Print("open answer " + std::to_string(answer) + " asked " + std::to_string(asked));
  } else if (command == "files") {
    std::string listing = "files " + std::to_string(app.GetAlarmsManager()->GetFiles().size());
    for (const auto& file : app.GetAlarmsManager()->GetFiles()) listing += " " + file.string();
    Print(listing);
  } else if (!command.empty()) {
    Print("unknown command " + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
  std::filesystem::path settings = "alarms_settings.xml";
  std::chrono::seconds timeLimit(120);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--settings") {
      settings = argv[i + 1];
    } else if (option == "--time-limit") {
      timeLimit = std::chrono::seconds(std::atol(argv[i + 1]));
    }
  }
  try {
    Tocsinet::CTocsinetApp::Environment environment;
    environment.settingsPath = [settings] { return settings; };
    environment.openDocument = [](const std::filesystem::path& path) {
      Print("read " + path.string());
      return Tocsinet::OpenDocument(path);
    };
    Tocsinet::CTocsinetApp app(environment);
    Listener listener;
    HidenWindow window;
    if (!window.Initialize()) {
      Print("no window");
      return 2;
    }
    Print("ready");
    const Clock::time_point deadline = Clock::now() + timeLimit;
    std::string pending;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        Print("time-limit");
        return 3;
      }
      pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {window.Descriptor(), POLLIN, 0}};
      const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return 1;
      if (ready <= 0) continue;
      if (watched[1].revents != 0) window.Dispatch();
      if (watched[0].revents == 0) continue;
      char buffer[4096];
      const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (size <= 0) return 0;
      pending.append(buffer, static_cast<std::size_t>(size));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line == "quit") return 0;
        Run(line, app);
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "chimlet-vigilor-probe: %s\n", error.what());
    return 1;
  }
}
