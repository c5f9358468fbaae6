// cp-email-settings: shows, writes and checks email_settings.xml through Postvane and
// sends a test mail with it, as the host's e-mail settings page does. See README.md.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "common/base_exception.h"
#include "common/text_conversion.h"
#include "postvane/settings/email_man_exception.h"
#include "postvane/settings/email_validation.h"
#include "tools/email_settings/email_settings_page.h"
#include "tools/email_settings/internal/password_reader.h"

namespace {

namespace CPCommon = CorvantiPellora::CPCommon;
namespace Postvane = CorvantiPellora::Postvane;
using CorvantiPellora::Tools::EmailSettingsPage;

constexpr int kRefused = 1;
constexpr int kUsage = 2;
constexpr int kNotSaved = 3;
constexpr int kNotSent = 4;
constexpr int kNoLibrary = 5;

constexpr char kUsageText[] =
    "usage: cp-email-settings [show]\n"
    "       cp-email-settings write [--mail-from ADDRESS] [--smtp-server HOST] [--port NUMBER]\n"
    "                               [--display-name NAME] [--user-name NAME] [--password]\n"
    "                               [--via-vigilor yes|no]\n"
    "       cp-email-settings check\n"
    "       cp-email-settings test-mail ADDRESS...\n"
    "       cp-email-settings --help | --version\n";

constexpr char kHelpText[] =
    "\n"
    "The e-mail account through which Vigilor mails alarms, kept in email_settings.xml\n"
    "in $XDG_CONFIG_HOME/Corvanti/CorvantiPellora (else ~/.config/...), read and written\n"
    "through libPostvane.so beside this program.\n"
    "\n"
    "  show       print the stored settings (never the password)\n"
    "  write      change the fields given, keep the others, and save through Postvane,\n"
    "             which refuses invalid settings and stores the password protected;\n"
    "             with no field given, saves the file again (a hand-written password is\n"
    "             then stored protected)\n"
    "  check      validate the stored settings as a save would\n"
    "  test-mail  send a test message to ADDRESS... with the stored account\n"
    "\n"
    "  --password  read a new password from standard input (its first line), or ask\n"
    "              for it without echo on a terminal; it is never an argument\n"
    "  --via-vigilor yes|no  whether Vigilor mails alarms at all\n"
    "\n"
    "Exit status: 0 done; 1 settings refused or not valid; 2 usage error; 3 not saved;\n"
    "4 test mail not sent; 5 libPostvane.so cannot be loaded.\n";

enum class Command { kShow, kWrite, kCheck, kTestMail, kHelp, kVersion };

struct Options {
  Command command = Command::kShow;
  std::optional<std::wstring> mailFrom;
  std::optional<std::wstring> smtpServer;
  std::optional<std::int32_t> port;
  std::optional<std::wstring> displayName;
  std::optional<std::wstring> userName;
  bool readPassword = false;
  std::optional<bool> viaVigilor;
  std::list<Postvane::EmailRecipient> recipients;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "cp-email-settings: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

std::optional<std::int32_t> Port(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Fills options from the arguments; a usage problem's text, or nothing. An argument
// that may be a password is never repeated in the text.
std::optional<std::string> Parse(const std::vector<std::string>& arguments, Options& options) {
  constexpr char kNoPasswordArgument[] =
      "--password takes no value: the password is read from standard input or asked for";
  std::size_t i = 0;
  if (!arguments.empty() && arguments[0].rfind("-", 0) != 0) {
    const std::string& word = arguments[0];
    if (word == "show") {
      options.command = Command::kShow;
    } else if (word == "write") {
      options.command = Command::kWrite;
    } else if (word == "check") {
      options.command = Command::kCheck;
    } else if (word == "test-mail") {
      options.command = Command::kTestMail;
    } else {
      return "unknown command " + word;
    }
    i = 1;
  }
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    const bool afterPassword = i > 0 && arguments[i - 1] == "--password";
    if (argument == "--help" || argument == "-h") {
      options.command = Command::kHelp;
      return std::nullopt;
    }
    if (argument == "--version") {
      options.command = Command::kVersion;
      return std::nullopt;
    }
    if (argument.rfind("--password=", 0) == 0) return kNoPasswordArgument;
    if (options.command == Command::kTestMail && argument.rfind("--", 0) != 0) {
      const std::wstring address = CPCommon::Utf8ToWide(argument);
      if (!Postvane::ValidateEmailAddress(address)) return "not an e-mail address: " + argument;
      options.recipients.push_back({L"", address});
      continue;
    }
    if (options.command != Command::kWrite) {
      return afterPassword ? kNoPasswordArgument : "unexpected argument " + argument;
    }
    if (argument == "--mail-from" && hasValue) {
      options.mailFrom = CPCommon::Utf8ToWide(arguments[++i]);
    } else if (argument == "--smtp-server" && hasValue) {
      options.smtpServer = CPCommon::Utf8ToWide(arguments[++i]);
    } else if (argument == "--port" && hasValue) {
      options.port = Port(arguments[++i]);
      if (!options.port) return "--port takes a whole number: " + arguments[i];
    } else if (argument == "--display-name" && hasValue) {
      options.displayName = CPCommon::Utf8ToWide(arguments[++i]);
    } else if (argument == "--user-name" && hasValue) {
      options.userName = CPCommon::Utf8ToWide(arguments[++i]);
    } else if (argument == "--password") {
      options.readPassword = true;
    } else if (argument == "--via-vigilor" && hasValue) {
      const std::string& value = arguments[++i];
      if (value != "yes" && value != "no") return "--via-vigilor takes yes or no: " + value;
      options.viaVigilor = value == "yes";
    } else if (!afterPassword && (argument == "--mail-from" || argument == "--smtp-server" || argument == "--port" ||
                                  argument == "--display-name" || argument == "--user-name" ||
                                  argument == "--via-vigilor")) {
      return argument + " needs a value";
    } else {
      return afterPassword ? kNoPasswordArgument : "unexpected argument " + argument;
    }
  }
  if (options.command == Command::kTestMail && options.recipients.empty()) return "test-mail needs an address";
  return std::nullopt;
}

std::string Utf8(const std::wstring& text) { return CPCommon::WideToUtf8(text); }

int Show(const EmailSettingsPage& page) {
  const EmailSettingsPage::Shown shown = page.Show();
  const Postvane::EmailSettingsCtx& settings = shown.settings;
  const char* state = shown.state == EmailSettingsPage::FileState::kWhole     ? "whole"
                      : shown.state == EmailSettingsPage::FileState::kMissing ? "missing (Postvane's defaults)"
                                                                              : "damaged (read up to the damage)";
  const char* password = shown.passwordUnreadable ? "set, but this user's key cannot open it"
                         : settings.password.empty() ? "empty"
                                                     : "set";
  std::printf("file: %s\nstate: %s\n", EmailSettingsPage::SettingsFile().c_str(), state);
  std::printf("mail_from: %s\nsmtp_server: %s\nport: %d\ndisplay_name: %s\nuser_name: %s\n",
              Utf8(settings.mail_from).c_str(), Utf8(settings.smtp_server).c_str(), static_cast<int>(settings.port),
              Utf8(settings.display_name).c_str(), Utf8(settings.user_name).c_str());
  std::printf("password: %s\nvia_vigilor: %s\n", password, settings.via_vigilor ? "yes" : "no");
  return 0;
}

int Check(const EmailSettingsPage& page) {
  const EmailSettingsPage::Shown shown = page.Show();
  const std::string file = EmailSettingsPage::SettingsFile().string();
  if (shown.state == EmailSettingsPage::FileState::kMissing) {
    std::fprintf(stderr, "cp-email-settings: there is no settings file %s\n", file.c_str());
    return kRefused;
  }
  if (shown.state == EmailSettingsPage::FileState::kDamaged) {
    std::fprintf(stderr, "cp-email-settings: %s is damaged; write stores it whole again\n", file.c_str());
    return kRefused;
  }
  EmailSettingsPage::Check(shown);
  std::printf("valid: %s\n", file.c_str());
  return 0;
}

int Write(const EmailSettingsPage& page, const Options& options) {
  EmailSettingsPage::Shown shown = page.Show();
  Postvane::EmailSettingsCtx& settings = shown.settings;
  if (options.mailFrom) settings.mail_from = *options.mailFrom;
  if (options.smtpServer) settings.smtp_server = *options.smtpServer;
  if (options.port) settings.port = *options.port;
  if (options.displayName) settings.display_name = *options.displayName;
  if (options.userName) settings.user_name = *options.userName;
  if (options.viaVigilor) settings.via_vigilor = *options.viaVigilor;
  if (options.readPassword) {
    std::optional<std::string> password = CorvantiPellora::Tools::ReadPassword("SMTP password: ");
    if (!password) {
      return Usage("no password read (at most " + std::to_string(CorvantiPellora::Tools::kLongestPassword) +
                   " bytes, one line)");
    }
    settings.password = CPCommon::Utf8ToWide(*password);
    std::fill(password->begin(), password->end(), '\0');
    shown.passwordUnreadable = false;
  }
  page.Write(shown);
  std::fill(settings.password.begin(), settings.password.end(), L'\0');
  std::printf("saved: %s\n", EmailSettingsPage::SettingsFile().c_str());
  return 0;
}

int TestMail(const EmailSettingsPage& page, const Options& options) {
  page.SendTestMail(options.recipients);
  std::printf("sent: a test mail to %zu recipient%s\n", options.recipients.size(),
              options.recipients.size() == 1 ? "" : "s");
  return 0;
}

int Run(const Options& options) {
  std::optional<EmailSettingsPage> page;
  try {
    page.emplace();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cp-email-settings: libPostvane.so cannot be loaded: %s\n", error.what());
    return kNoLibrary;
  }
  try {
    switch (options.command) {
      case Command::kWrite:
        return Write(*page, options);
      case Command::kCheck:
        return Check(*page);
      case Command::kTestMail:
        return TestMail(*page, options);
      default:
        return Show(*page);
    }
  } catch (const Postvane::EmailManException& error) {
    // Postvane's own text, as the settings page shows it.
    const std::string message = Utf8(error.message);
    if (error.code == Postvane::EmailManException::kSendFailed) {
      std::fprintf(stderr, "cp-email-settings: the test mail was not sent: %s\n", message.c_str());
      return kNotSent;
    }
    if (error.code == Postvane::EmailManException::kSaveFailed) {
      std::fprintf(stderr, "cp-email-settings: %s\n", message.c_str());
      return kNotSaved;
    }
    std::fprintf(stderr, "cp-email-settings: %s%s\n", options.command == Command::kWrite ? "not saved: " : "",
                 message.c_str());
    return kRefused;
  } catch (const CPCommon::BaseException& error) {
    std::fprintf(stderr, "cp-email-settings: %s%s\n", options.command == Command::kWrite ? "not saved: " : "",
                 error.what());
    return kRefused;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cp-email-settings: %s\n", error.what());
    return options.command == Command::kTestMail ? kNotSent : kNotSaved;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto problem = Parse(std::vector<std::string>(argv + 1, argv + argc), options)) {
    return Usage(*problem);
  }
  if (options.command == Command::kHelp) {
    std::printf("%s%s", kUsageText, kHelpText);
    return 0;
  }
  if (options.command == Command::kVersion) {
    std::printf("cp-email-settings %s\n", CP_EMAIL_SETTINGS_VERSION);
    return 0;
  }
  return Run(options);
}
