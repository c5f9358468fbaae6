// A second process for the message endpoint tests.
//
//   cp_message_probe reenter <folder> <class> <title>
//     Serves an endpoint of class "cp.probe" (title "probe") from its main thread and
//     sends WM_USER+1 to the endpoint <class>/<title>. Its own endpoint answers
//     WM_USER+2 by sending WM_USER+3 back and adding 10 to that answer. Prints the
//     status and answer of its send.
//   cp_message_probe send <folder> <class> <title> <message name> <timeout ms>
//     Sends the registered message of that name, after registering a name of its own
//     first so that its numbers differ from the peer's. Prints status and answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text_conversion.h"
#include "platform/message_endpoint.h"
#include "platform/window_messages.h"

using namespace CorvantiPellora;
using Platform::SendStatus;
using Platform::WindowMessage;

namespace {

const char* StatusText(SendStatus status) {
  switch (status) {
    case SendStatus::kAnswered:
      return "answered";
    case SendStatus::kTimedOut:
      return "timed-out";
    case SendStatus::kNoEndpoint:
      return "no-endpoint";
    case SendStatus::kClosed:
      return "closed";
    case SendStatus::kInvalidMessage:
      return "invalid";
  }
  return "?";
}

int Report(const Platform::SendResult& result) {
  std::printf("%s %lld\n", StatusText(result.status), static_cast<long long>(result.answer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path folder = argv[2];
  const std::wstring peerClass = CPCommon::Utf8ToWide(argv[3]);
  const std::wstring peerTitle = CPCommon::Utf8ToWide(argv[4]);
  const auto peer = Platform::FindEndpoint(peerClass, peerTitle, folder);
  if (!peer) {
    std::printf("no-peer 0\n");
    return 0;
  }
  if (mode == "reenter") {
    Platform::MessageEndpoint own(
        L"cp.probe", L"probe",
        [&](const WindowMessage& message) -> std::int64_t {
          if (message.message != Platform::WM_USER + 2) return -1;
          WindowMessage back;
          back.message = Platform::WM_USER + 3;
          const Platform::SendResult result = Platform::SendMessageTimeout(*peer, back, std::chrono::seconds(10));
          return result.status == SendStatus::kAnswered ? result.answer + 10 : -2;
        },
        Platform::MessageEndpoint::Serving::kByDescriptor, folder);
    WindowMessage first;
    first.message = Platform::WM_USER + 1;
    return Report(Platform::SendMessageTimeout(*peer, first, std::chrono::seconds(10)));
  }
  if (mode == "send" && argc == 7) {
    Platform::RegisterWindowMessage(L"message-probe's own name");
    WindowMessage message;
    message.message = Platform::RegisterWindowMessage(CPCommon::Utf8ToWide(argv[5]));
    message.wParam = 3;
    message.lParam = -4;
    return Report(Platform::SendMessageTimeout(*peer, message, std::chrono::milliseconds(std::atoi(argv[6]))));
  }
  return 2;
}
