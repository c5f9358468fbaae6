// cp-email-settings as a process of its own, with the libPostvane.so beside it, its
// settings and its key in a folder of each test, against a real SMTP server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/temp_folder.h"
#include "common/text_conversion.h"
#include "platform/data_protection.h"
#include "postvane/tests/smtp_test_server.h"

extern char** environ;

namespace CorvantiPellora::Tools {
namespace {

using CPCommon::Testing::TempFolder;
using Postvane::Testing::SmtpTestServer;
using Postvane::Testing::Strings;

const std::filesystem::path kProgram = std::filesystem::path(CP_BINARY_DIR) / "bin" / "cp-email-settings";

// Non-ASCII and blanks on purpose: they must reach the server as typed.
constexpr char kUser[] = "alarm-user";
constexpr char kPassword[] = "pässwörd with blanks & <marks>";

// The server takes mail only after a login with kUser and password.
SmtpTestServer::Options Account(const std::string& password) {
  SmtpTestServer::Options options;
  options.user = kUser;
  options.password = password;
  return options;
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string errors;
};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A settings file as a user writes it by hand: the password in the clear.
std::string HandWritten(const std::map<std::string, std::string>& fields) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
      "<boost_serialization signature=\"serialization::archive\" version=\"17\">\n"
      "<email_settings_section class_id=\"0\" tracking_level=\"0\" version=\"1\">\n";
  for (const char* name : {"mail_from", "smtp_server", "port", "display_name", "user_name", "password", "via_vigilor"}) {
    text += std::string("\t<") + name + ">" + fields.at(name) + "</" + name + ">\n";
  }
  return text + "</email_settings_section>\n</boost_serialization>\n";
}

class EmailSettingsProgramTest : public ::testing::Test {
 protected:
  std::filesystem::path SettingsFile() const {
    return folder_ / "config" / "Corvanti" / "CorvantiPellora" / "email_settings.xml";
  }
  std::filesystem::path KeyFile() const {
    return folder_ / "data" / "Corvanti" / "CorvantiPellora" / "data_protection.key";
  }

  std::vector<std::string> Environment() const {
    return {"HOME=" + folder_.path().string(), "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
            "XDG_DATA_HOME=" + (folder_ / "data").string(), "LC_ALL=C.UTF-8"};
  }

  // Runs the program with input as its standard input (a file, as a pipe would give).
  Outcome Run(std::vector<std::string> arguments, const std::string& input = "",
              const std::filesystem::path& program = kProgram) const {
    WriteText(folder_ / "stdin.txt", input);
    std::vector<std::string> environment = Environment();
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment) environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    std::string programText = program.string();
    std::vector<char*> argumentPointers = {programText.data()};
    for (std::string& argument : arguments) argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);

    const std::filesystem::path in = folder_ / "stdin.txt";
    const std::filesystem::path out = folder_ / "stdout.txt";
    const std::filesystem::path errors = folder_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, programText.c_str(), &actions, nullptr, argumentPointers.data(),
                                    environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << programText;
      return outcome;
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    outcome.out = ReadText(out);
    outcome.errors = ReadText(errors);
    return outcome;
  }

  // Writes a whole account for the server on port through the program.
  void WriteAccount(int port, const std::string& password = kPassword) const {
    const Outcome written = Run({"write", "--mail-from", "alarms@example.org", "--smtp-server", "127.0.0.1", "--port",
                                 std::to_string(port), "--display-name", "Alarm Désk", "--user-name", kUser,
                                 "--password", "--via-vigilor", "no"},
                                password + "\n");
    ASSERT_EQ(written.exitCode, 0) << written.errors;
  }

  // The text of the file's "password" element.
  std::string StoredPassword() const {
    std::smatch match;
    const std::string text = ReadText(SettingsFile());
    if (!std::regex_search(text, match, std::regex("<password>([^<]*)</password>"))) return "(no password element)";
    return match[1];
  }

  TempFolder folder_;
};

TEST_F(EmailSettingsProgramTest, WrittenSettingsShowAndSendWithEveryField) {
  SmtpTestServer server(folder_ / "smtp", Account(kPassword));
  ASSERT_NE(server.port(), 0);
  // No settings folder yet, as before Vigilor's first start.
  ASSERT_FALSE(std::filesystem::exists(folder_ / "config"));
  const Outcome written = Run({"write", "--mail-from", "alarms@example.org", "--smtp-server", "127.0.0.1", "--port",
                               std::to_string(server.port()), "--display-name", "Alarm Désk", "--user-name", kUser,
                               "--password", "--via-vigilor", "no"},
                              std::string(kPassword) + "\r\nnot part of it\n");
  ASSERT_EQ(written.exitCode, 0) << written.errors;
  EXPECT_EQ(written.out, "saved: " + SettingsFile().string() + "\n");
  EXPECT_EQ(written.errors, "");

  const Outcome shown = Run({"show"});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.out, "file: " + SettingsFile().string() +
                           "\nstate: whole\nmail_from: alarms@example.org\nsmtp_server: 127.0.0.1\nport: " +
                           std::to_string(server.port()) +
                           "\ndisplay_name: Alarm Désk\nuser_name: alarm-user\npassword: set\nvia_vigilor: no\n");
  EXPECT_EQ(Run({}).out, shown.out);

  // The password went to the file as read (one line, without its line break): the
  // server takes the login only with it.
  const Outcome sent = Run({"test-mail", "first@example.org", "Second@Example.org"});
  ASSERT_EQ(sent.exitCode, 0) << sent.errors;
  EXPECT_EQ(sent.out, "sent: a test mail to 2 recipients\n");

  // One field changed; the others, the password among them, stay as stored.
  const Outcome changed = Run({"write", "--display-name", "Night desk", "--via-vigilor", "yes"});
  ASSERT_EQ(changed.exitCode, 0) << changed.errors;
  EXPECT_NE(Run({"show"}).out.find("display_name: Night desk\nuser_name: alarm-user\npassword: set\nvia_vigilor: yes\n"),
            std::string::npos);
  ASSERT_EQ(Run({"test-mail", "third@example.org"}).exitCode, 0);

  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 2u);
  const struct {
    std::string displayName;
    std::vector<std::string> recipients;
  } expected[] = {{"Alarm Désk", {"first@example.org", "Second@Example.org"}}, {"Night desk", {"third@example.org"}}};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& message = messages[i];
    EXPECT_EQ(message.get<std::string>("mail_from"), "alarms@example.org");
    EXPECT_EQ(Strings(message.get_child("rcpt_tos")), expected[i].recipients);
    EXPECT_EQ(message.get<std::string>("login"), kUser);
    EXPECT_EQ(message.get<std::string>("password"), kPassword);
    EXPECT_EQ(message.get<std::string>("decoded.subject"), "Vigilor test mail");
    EXPECT_EQ(message.get<std::string>("decoded.content_type"), "text/plain");
    EXPECT_EQ(message.get_child("decoded.from").front().second.get<std::string>("name"), expected[i].displayName);
    EXPECT_EQ(message.get_child("decoded.from").front().second.get<std::string>("address"), "alarms@example.org");
  }
}

TEST_F(EmailSettingsProgramTest, StoredPasswordIsProtected) {
  const auto expectProtected = [this](const Outcome& outcome, const std::string& password) {
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    const std::string text = ReadText(SettingsFile());
    EXPECT_EQ(text.find(password), std::string::npos);
    const std::string stored = StoredPassword();
    EXPECT_TRUE(Platform::DataProtection::HasProtectedForm(CPCommon::Utf8ToWide(stored))) << stored;
    // This user's key opens it.
    EXPECT_EQ(Platform::DataProtection(KeyFile()).Unprotect(CPCommon::Utf8ToWide(stored)),
              CPCommon::Utf8ToWide(password));
    EXPECT_EQ(outcome.out.find(password), std::string::npos);
    EXPECT_EQ(outcome.errors.find(password), std::string::npos);
    struct stat state {};
    ASSERT_EQ(stat(SettingsFile().c_str(), &state), 0);
    EXPECT_EQ(state.st_mode & 0777, 0600u);
  };
  // A hand-written file holds the password in the clear; saving it again with no
  // change stores it protected.
  WriteText(SettingsFile(), HandWritten({{"mail_from", "alarms@example.org"},
                                         {"smtp_server", "127.0.0.1"},
                                         {"port", "2525"},
                                         {"display_name", ""},
                                         {"user_name", kUser},
                                         {"password", "plain-secret"},
                                         {"via_vigilor", "1"}}));
  ASSERT_EQ(Run({"check"}).exitCode, 0);
  {
    SCOPED_TRACE("saved again");
    expectProtected(Run({"write"}), "plain-secret");
  }
  {
    SCOPED_TRACE("a new password");
    expectProtected(Run({"write", "--password"}, kPassword), kPassword);
    // The XML form of the password's "&" and "<" is no clear text either.
    EXPECT_EQ(ReadText(SettingsFile()).find("blanks &amp;"), std::string::npos);
  }
}

TEST_F(EmailSettingsProgramTest, PasswordIsNeverTakenFromAnArgument) {
  const struct {
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
      {{"write", "--password", "hunter2"}, "--password takes no value"},
      {{"write", "--password=hunter2"}, "--password takes no value"},
      {{"write", "--user-name", "someone", "--password", "hunter2", "--port", "25"}, "--password takes no value"},
      {{"check", "--password=hunter2"}, "--password takes no value"},
      {{"check", "--password", "hunter2"}, "unexpected argument --password"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.arguments.front() + " " + entry.arguments.back());
    const Outcome outcome = Run(entry.arguments, "from-input\n");
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.errors.find(entry.said), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("hunter2"), std::string::npos) << outcome.errors;
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  }
}

TEST_F(EmailSettingsProgramTest, WrongSettingsAreRefusedWithPostvanesMessage) {
  ASSERT_NO_FATAL_FAILURE(WriteAccount(2525));
  const std::string before = ReadText(SettingsFile());
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    std::string message;
  } cases[] = {
      {{"write", "--mail-from", "alarms@localhost"}, "", "Email is not valid."},
      {{"write", "--mail-from", " alarms@example.org"}, "", "Email is not valid."},
      {{"write", "--smtp-server", ""}, "", "SMTP Server is not valid."},
      {{"write", "--port", "0"}, "", "SMTP Port is not valid."},
      {{"write", "--port", "-25"}, "", "SMTP Port is not valid."},
      {{"write", "--user-name", ""}, "", "Username not valid."},
      {{"write", "--password"}, "\n", "Passwod is not valid."},
      {{"write", "--password"}, "", "Passwod is not valid."},
      // The first failed check is the one said.
      {{"write", "--mail-from", "x", "--smtp-server", "", "--port", "0"}, "", "Email is not valid."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.arguments[1] + " " + (entry.arguments.size() > 2 ? entry.arguments[2] : entry.input));
    const Outcome outcome = Run(entry.arguments, entry.input);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.errors, "cp-email-settings: not saved: " + entry.message + "\n");
    EXPECT_EQ(ReadText(SettingsFile()), before);
  }
  // A number that is no number never reaches Postvane.
  const Outcome notANumber = Run({"write", "--port", "25x"});
  EXPECT_EQ(notANumber.exitCode, 2);
  EXPECT_NE(notANumber.errors.find("--port takes a whole number"), std::string::npos);
  // Postvane sets no upper bound on the port.
  EXPECT_EQ(Run({"write", "--port", "70000"}).exitCode, 0);
}

TEST_F(EmailSettingsProgramTest, CheckSaysWhatIsWrongWithTheFile) {
  const std::string file = SettingsFile().string();
  const std::map<std::string, std::string> valid = {
      {"mail_from", "Alarms@Example.ORG"}, {"smtp_server", "127.0.0.1"}, {"port", "25"}, {"display_name", ""},
      {"user_name", kUser},                {"password", "plain"},        {"via_vigilor", "0"}};
  const auto with = [&valid](const std::string& name, const std::string& value) {
    std::map<std::string, std::string> fields = valid;
    fields[name] = value;
    return HandWritten(fields);
  };
  const std::string whole = HandWritten(valid);
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no file
    int exitCode;
    std::string out;
    std::string errors;
    std::string shownState;
  } cases[] = {
      {"valid", whole, 0, "valid: " + file + "\n", "", "whole"},
      {"missing", std::nullopt, 1, "", "cp-email-settings: there is no settings file " + file + "\n",
       "missing (Postvane's defaults)"},
      {"cut", whole.substr(0, whole.find("<port>") + 7), 1, "",
       "cp-email-settings: " + file + " is damaged; write stores it whole again\n", "damaged (read up to the damage)"},
      {"no server", with("smtp_server", ""), 1, "", "cp-email-settings: SMTP Server is not valid.\n", "whole"},
      {"single-label domain", with("mail_from", "alarms@example"), 1, "", "cp-email-settings: Email is not valid.\n",
       "whole"},
      {"no password", with("password", ""), 1, "", "cp-email-settings: Passwod is not valid.\n", "whole"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    std::filesystem::remove(SettingsFile());
    if (entry.content) WriteText(SettingsFile(), *entry.content);
    const Outcome outcome = Run({"check"});
    EXPECT_EQ(outcome.exitCode, entry.exitCode);
    EXPECT_EQ(outcome.out, entry.out);
    EXPECT_EQ(outcome.errors, entry.errors);
    EXPECT_NE(Run({"show"}).out.find("\nstate: " + entry.shownState + "\n"), std::string::npos);
  }

  // A password whose key is gone would be protected a second time by a save; it is
  // refused until a new one is given.
  ASSERT_NO_FATAL_FAILURE(WriteAccount(2525));
  std::filesystem::remove(KeyFile());
  EXPECT_NE(Run({"show"}).out.find("password: set, but this user's key cannot open it\n"), std::string::npos);
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"check"}, {"write", "--port", "26"}}) {
    SCOPED_TRACE(arguments.back());
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("the stored password cannot be opened with this user's key"), std::string::npos)
        << outcome.errors;
  }
  EXPECT_EQ(Run({"write", "--password"}, "fresh\n").exitCode, 0);
  EXPECT_EQ(Run({"check"}).exitCode, 0);
}

TEST_F(EmailSettingsProgramTest, FailedTestMailSaysWhyWithoutThePassword) {
  SmtpTestServer server(folder_ / "smtp", Account("the-server-wants-this"));
  ASSERT_NE(server.port(), 0);
  const struct {
    const char* name;
    int port;
  } cases[] = {{"login refused", server.port()}, {"nothing listens", Postvane::Testing::ClosedPort()}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    ASSERT_NO_FATAL_FAILURE(WriteAccount(entry.port));
    const Outcome outcome = Run({"test-mail", "first@example.org"});
    EXPECT_EQ(outcome.exitCode, 4);
    EXPECT_EQ(outcome.out, "");
    const std::string said = "cp-email-settings: the test mail was not sent: ";
    EXPECT_EQ(outcome.errors.substr(0, said.size()), said);
    EXPECT_GT(outcome.errors.size(), said.size() + 1) << "no reason given";
    EXPECT_EQ(outcome.errors.find(kPassword), std::string::npos) << outcome.errors;
  }
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_EQ(server.AuthAttempts().size(), 1u);

  std::filesystem::remove(SettingsFile());
  const Outcome noFile = Run({"test-mail", "first@example.org"});
  EXPECT_EQ(noFile.exitCode, 1);
  EXPECT_NE(noFile.errors.find("there is no settings file"), std::string::npos);
  const Outcome badAddress = Run({"test-mail", "first@"});
  EXPECT_EQ(badAddress.exitCode, 2);
  EXPECT_NE(badAddress.errors.find("not an e-mail address: first@"), std::string::npos);
}

TEST_F(EmailSettingsProgramTest, HelpVersionAndUsage) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"-h"}, {"write", "--help"}}) {
    SCOPED_TRACE(arguments.back());
    const Outcome help = Run(arguments);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: cp-email-settings [show]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    EXPECT_EQ(help.errors, "");
  }
  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("cp-email-settings ") + CP_EMAIL_SETTINGS_VERSION + "\n");

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"send"}, {"show", "--port", "25"}, {"write", "--colour"}, {"test-mail"}}) {
    SCOPED_TRACE(arguments.front());
    const Outcome wrong = Run(arguments);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.errors.find("usage: cp-email-settings"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "config"));
}

// Postvane is looked for beside the program only.
TEST_F(EmailSettingsProgramTest, PostvaneThatCannotBeLoadedIsSaid) {
  const std::filesystem::path alone = folder_ / "alone" / "cp-email-settings";
  std::filesystem::create_directories(alone.parent_path());
  std::filesystem::copy_file(kProgram, alone);
  const Outcome outcome = Run({"show"}, "", alone);
  EXPECT_EQ(outcome.exitCode, 5);
  EXPECT_EQ(outcome.errors.rfind("cp-email-settings: libPostvane.so cannot be loaded: ", 0), 0u) << outcome.errors;
}

// Reads what the terminal shows until it holds text (with no text, to the end), the
// child ends or 30 seconds pass (a guard against a program that hangs, not a timing).
bool ReadTerminalUntil(int terminal, std::string& transcript, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.empty() || transcript.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd entry{terminal, POLLIN, 0};
    if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[256];
    const ssize_t count = read(terminal, buffer, sizeof buffer);
    if (count <= 0) return false;
    transcript.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

TEST_F(EmailSettingsProgramTest, PasswordAskedOnATerminalIsNotEchoed) {
  ASSERT_NO_FATAL_FAILURE(WriteAccount(2525));
  std::vector<std::string> environment = Environment();
  std::vector<char*> environmentPointers;
  for (std::string& entry : environment) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);
  std::string programText = kProgram.string();
  std::string command = "write";
  std::string option = "--password";
  char* arguments[] = {programText.data(), command.data(), option.data(), nullptr};

  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execve(arguments[0], arguments, environmentPointers.data());
    _exit(127);
  }
  std::string transcript;
  const bool prompted = ReadTerminalUntil(terminal, transcript, "SMTP password: ");
  EXPECT_TRUE(prompted) << transcript;
  if (prompted) {
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    EXPECT_EQ(mode.c_lflag & ECHO, 0u);
    const std::string typed = "typed-on-a-terminal\n";
    ASSERT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ReadTerminalUntil(terminal, transcript, "");
  }
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << transcript;
  EXPECT_EQ(transcript.find("typed-on-a-terminal"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("saved: " + SettingsFile().string()), std::string::npos) << transcript;
  EXPECT_EQ(Platform::DataProtection(KeyFile()).Unprotect(CPCommon::Utf8ToWide(StoredPassword())),
            L"typed-on-a-terminal");
}

}  // namespace
}  // namespace CorvantiPellora::Tools
