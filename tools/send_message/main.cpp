// cp-send-message: sends one message to a hidden window of this user and prints the
// answer. See README.md.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/program_options.h"
#include "common/text_conversion.h"
#include "platform/message_endpoint.h"
#include "platform/window_messages.h"
#include "platform/window_messages_protocol.h"

namespace {

namespace Platform = CorvantiPellora::Platform;
namespace CPCommon = CorvantiPellora::CPCommon;

// Exit statuses, as kUsageText lists them; kNoWindow is also returned when Run throws.
constexpr int kNoWindow = 1;
constexpr int kUsage = 2;
constexpr int kNoAnswer = 3;

constexpr char kUsageText[] =
    "usage: cp-send-message [--class CLASS] [--title TITLE | --first] [--timeout MILLISECONDS]\n"
    "                       (--user | --quit | --proxy-settings-changed | --document-event EVENT PATH)\n"
    "       cp-send-message (--help | --version)\n"
    "Sends one message to a hidden window of this user and prints its answer as \"answer N\".\n"
    "Exit status: 0 answered, 1 no such window, 2 usage, 3 no answer (the reason on\n"
    "standard error).\n";

// class and title default to the hidden window's own; message stays empty until exactly one
// message option is parsed.
struct Options {
  std::wstring windowClass = Platform::kHidenWindowClass;
  std::wstring title = Platform::kHidenWindowTitle;
  bool first = false;
  // Left empty, it is passed as such to FindEndpoint, and the send falls back to
  // DefaultSendTimeout().
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<Platform::WindowMessage> message;
};

// Returns kUsage so main can return its result directly.
int Usage(const char* problem) {
  std::fprintf(stderr, "cp-send-message: %s\n%s", problem, kUsageText);
  return kUsage;
}

// A whole decimal number within [low, high].
std::optional<long long> Number(const std::string& text, long long low, long long high) {
  // strtoll reads "" as 0 with end at the terminator, so without this check an empty value would
  // pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // Reset so that only this call's ERANGE is seen. strtoll clamps on overflow, and *end rejects
  // trailing text: "12x" fails, and so does "86400001" for --timeout, since it is over 86,400,000.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

// The number comes from registering the name, so any process registering the same name gets the
// same number; data stays empty.
Platform::WindowMessage Registered(const wchar_t* name) {
  Platform::WindowMessage message;
  message.message = Platform::RegisterWindowMessage(name);
  return message;
}

// The payload the add-in sends; the path is made absolute, since the receiver runs in
// a folder of its own.
std::optional<Platform::WindowMessage> DocumentEvent(std::int32_t event, const std::string& path) {
  // The error_code overload makes a failure return nullopt instead of throwing.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  // Make gets the absolute path as UTF-16; when it gives nothing, Parse reports a bad path.
  const auto data =
      Platform::DocumentEventData::Make(event, CPCommon::WideToUtf16(CPCommon::Utf8ToWide(absolute.native())));
  if (!data) return std::nullopt;
  Platform::WindowMessage message;
  message.message = Platform::WM_COPYDATA;
  message.data = data->ToBytes();
  return message;
}

// Fills options from the arguments; a usage problem's text, or nothing.
std::optional<std::string> Parse(const std::vector<std::string>& arguments, Options& options) {
  // Options that take values advance i past them; a repeated --class, --title or --timeout
  // overrides the earlier one.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // False for the last argument, so a trailing --class falls through to the "needs a value"
    // branch.
    const bool hasValue = i + 1 < arguments.size();
    std::optional<Platform::WindowMessage> message;
    if (argument == "--class" && hasValue) {
      options.windowClass = CPCommon::Utf8ToWide(arguments[++i]);
    } else if (argument == "--title" && hasValue) {
      options.title = CPCommon::Utf8ToWide(arguments[++i]);
    } else if (argument == "--first") {
      options.first = true;
    } else if (argument == "--timeout" && hasValue) {
      // From 0 to 24 hours, that is 0 to 86,400,000 ms.
      const auto milliseconds = Number(arguments[++i], 0, 24LL * 3600 * 1000);
      if (!milliseconds) return "bad value for --timeout: " + arguments[i] + " (milliseconds)";
      options.timeout = std::chrono::milliseconds(*milliseconds);
    } else if (argument == "--user") {
      message = Platform::WindowMessage{};
      message->message = Platform::WM_USER;
    } else if (argument == "--quit") {
      message = Registered(Platform::kMsgQuitName);
    } else if (argument == "--proxy-settings-changed") {
      message = Registered(Platform::kMsgProxySettingsChangedName);
    } else if (argument == "--document-event" && i + 2 < arguments.size()) {
      const auto event = Number(arguments[i + 1], INT32_MIN, INT32_MAX);
      if (!event) return "bad value for --document-event: " + arguments[i + 1] + " (a 32-bit number)";
      message = DocumentEvent(static_cast<std::int32_t>(*event), arguments[i + 2]);
      if (!message) return "bad path for --document-event: it must be shorter than 260 UTF-16 code units";
      // Skips EVENT and PATH; the loop's ++i then moves past them.
      i += 2;
    } else if (argument == "--class" || argument == "--title" || argument == "--timeout") {
      return argument + " needs a value";
    } else if (argument == "--document-event") {
      return "--document-event needs an EVENT and a PATH";
    } else {
      // Any unmatched word starting with '-' is an unknown option; anything else is unexpected.
      return (argument.starts_with("-") ? "unknown option " : "unexpected argument ") + argument;
    }
    // Only message options set message, so a second one is refused whatever options lie between
    // them.
    if (message) {
      if (options.message) return "one message at a time: " + argument;
      options.message = std::move(message);
    }
  }
  // A command line with only --class, --title or --timeout ends here.
  if (!options.message) return "no message given";
  return std::nullopt;
}

// Gives the standard error text for each status; "unknown" covers a value outside the enumeration.
const char* Explain(Platform::SendStatus status) {
  switch (status) {
    case Platform::SendStatus::kAnswered:
      return "answered";
    case Platform::SendStatus::kTimedOut:
      return "no answer within the time limit";
    case Platform::SendStatus::kNoEndpoint:
      return "the window went away";
    case Platform::SendStatus::kClosed:
      return "the window closed the connection without an answer";
    case Platform::SendStatus::kInvalidMessage:
      return "the message cannot be sent";
  }
  return "unknown";
}

// With --first, the title and timeout play no part in the lookup: the first endpoint
// EnumerateEndpoints lists for the class is taken.
int Run(const Options& options) {
  std::optional<std::filesystem::path> window;
  if (options.first) {
    const std::vector<std::filesystem::path> windows = Platform::EnumerateEndpoints(options.windowClass);
    if (!windows.empty()) window = windows.front();
  } else {
    window = Platform::FindEndpoint(options.windowClass, options.title, {}, options.timeout);
  }
  if (!window) {
    std::fprintf(stderr, "cp-send-message: no window of that class and title\n");
    return kNoWindow;
  }
  // options.message is set, since Parse fails without one.
  const Platform::SendResult result = Platform::SendMessageTimeout(
      *window, *options.message, options.timeout.value_or(Platform::DefaultSendTimeout()));
  // Without an answer the number means nothing: only the reason is said.
  if (result.status != Platform::SendStatus::kAnswered) {
    std::fprintf(stderr, "cp-send-message: %s\n", Explain(result.status));
    return kNoAnswer;
  }
  // Widened to long long so printf's %lld matches whatever integer type answer has.
  std::printf("answer %lld\n", static_cast<long long>(result.answer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version are handled before Parse, which would call them unknown options.
  switch (CPCommon::FindStandardOption(argc, argv)) {
    case CPCommon::StandardOption::kHelp:
      std::fputs(kUsageText, stdout);
      return 0;
    case CPCommon::StandardOption::kVersion:
      std::printf("cp-send-message %s\n", CPCommon::kProgramVersion);
      return 0;
    case CPCommon::StandardOption::kNone:
      break;
  }
  Options options;
  // argv[0] is left out.
  if (const auto problem = Parse(std::vector<std::string>(argv + 1, argv + argc), options)) {
    return Usage(problem->c_str());
  }
  // An exception from the lookup or the send ends with status 1, as if there were no window.
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cp-send-message: %s\n", error.what());
    return kNoWindow;
  }
}
