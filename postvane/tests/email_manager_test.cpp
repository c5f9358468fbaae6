/*
 * Drives EmailManager end to end against SmtpTestServer, a local server that records each
 * dialogue, login attempt and decoded message as property trees in a folder. The fixture gives
 * every test a TempHome, server options with a fixed non-ASCII login, sender options with a frozen
 * clock, and an account aimed at the server's port. Tests save that account through the manager
 * before sending. Checks cover decoded headers and body, TLS use, refused and deferred recipients,
 * and control characters. Every failure must surface as an EmailManException with code 8, a text
 * without the password and a flag saying whether trying again can help.
 */
#include "postvane/email_manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "postvane/settings/email_man_exception.h"
#include "postvane/settings/settings_files.h"
#include "postvane/settings/tests/temp_home.h"
#include "postvane/tests/smtp_test_server.h"

namespace CorvantiPellora::Postvane {
namespace {

using boost::property_tree::ptree;
using CPCommon::WideToUtf8;
using Testing::SmtpTestServer;
using Testing::Strings;

// A fixed clock, so the Date header can be compared exactly with the decoded date.
constexpr std::time_t kNow = 1765800000;  // the clock of every Date header
// Non-ASCII login and password test that both reach the server as UTF-8.
const wchar_t kUser[] = L"alarm-usér";
const wchar_t kPassword[] = L"pässwörd €";

class EmailManagerTest : public testing::Test {
 protected:
  SmtpTestServer::Options ServerOptions(SmtpTestServer::Tls tls = SmtpTestServer::Tls::kNone) const {
    SmtpTestServer::Options options;
    options.user = WideToUtf8(kUser);
    options.password = WideToUtf8(kPassword);
    options.tls = tls;
    // Addresses containing "refused" get a 550 reply at RCPT, as the refused-recipient tests show.
    options.refuseRecipientsWith = "refused";
    return options;
  }

  std::filesystem::path ServerFolder() const { return home_.root() / "smtp"; }

  static SenderOptions Transport(const SmtpTestServer* server = nullptr) {
    SenderOptions options;
    options.clock = [] { return kNow; };
    // With a server given, its own certificate becomes the CA file so TLS can be verified. Without
    // one, the system's authorities apply and the test server's certificate is not trusted.
    if (server != nullptr) options.caFile = server->certificate().string();
    return options;
  }

  static EmailSettingsCtx Account(int port) {
    EmailSettingsCtx settings;
    settings.mail_from = L"alarms@example.com";
    settings.smtp_server = L"127.0.0.1";
    settings.port = port;
    settings.display_name = L"Zoë Alarm «Büro»";
    settings.user_name = kUser;
    settings.password = kPassword;
    return settings;
  }

  static EmailMessage Message(const std::wstring& body = L"Time to act.") {
    EmailMessage message;
    message.recipients = {{L"Anne", L"anne@example.com"}};
    message.subject = L"Alarm";
    message.body = body;
    return message;
  }

  // The code of the send's failure, and its text in the second place.
  static std::pair<int, std::wstring> SendFailure(EmailManager& manager, const EmailMessage& message) {
    try {
      manager.SendMail(message);
    } catch (const EmailManException& error) {
      return {error.code, error.message};
    }
    // Success is the pair {0, "sent"}, so one comparison covers both the success and the failure
    // cases.
    return {0, L"sent"};
  }

  Testing::TempHome home_;
};

TEST_F(EmailManagerTest, SendsWithLoginAndEveryPartDecodes) {
  const SmtpTestServer server(ServerFolder(), ServerOptions());
  EmailManager manager(Transport());
  manager.SaveEmailSettings(Account(server.port()));

  EmailMessage message;
  message.recipients = {{L"Ånne Öst", L"anne@example.com"},
                        {L"", L"bob@example.org"},
                        {L"Carl \"The Boss\" Smith\\", L"carl@example.net"},
                        {L"Ånne Öst", L"anne@example.com"}};
  // Forty 'ß' make the encoded subject far longer than one line, so it must be folded to keep
  // every line within 78 characters.
  message.subject = L"Alarm: Überprüfung – \u65E5\u672C\u8A9E \U0001F514 " + std::wstring(40, L'ß');
  // LF, CR LF and a lone CR must all arrive as CR LF; bare_line_feeds counts any LF left without
  // its CR.
  message.body = L"Line one\nLine two ünïcödé\r\nThird \U0001F514\rend";
  manager.SendMail(message);

  const std::vector<ptree> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const ptree& got = messages[0];
  EXPECT_EQ(got.get<std::string>("mail_from"), "alarms@example.com");
  EXPECT_EQ(Strings(got.get_child("rcpt_tos")),
            (std::vector<std::string>{"anne@example.com", "bob@example.org", "carl@example.net", "anne@example.com"}));
  EXPECT_EQ(got.get<std::string>("login"), WideToUtf8(kUser));
  EXPECT_EQ(got.get<std::string>("password"), WideToUtf8(kPassword));
  EXPECT_EQ(got.get<std::string>("tls"), "false");
  // decoded is present only when the server could parse the message; otherwise decode_error holds
  // the reason.
  ASSERT_EQ(got.count("decoded"), 1u) << got.get<std::string>("decode_error", "");

  const ptree& decoded = got.get_child("decoded");
  EXPECT_EQ(Strings(decoded.get_child("header_names")),
            (std::vector<std::string>{"Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type",
                                      "Content-Transfer-Encoding"}));
  EXPECT_EQ(decoded.get<std::string>("subject"), WideToUtf8(message.subject));
  const ptree& from = decoded.get_child("from").front().second;
  EXPECT_EQ(from.get<std::string>("name"), "Zoë Alarm «Büro»");
  EXPECT_EQ(from.get<std::string>("address"), "alarms@example.com");
  std::vector<std::string> to;
  for (const auto& entry : decoded.get_child("to")) {
    to.push_back(entry.second.get<std::string>("name") + " <" + entry.second.get<std::string>("address") + ">");
  }
  EXPECT_EQ(to, (std::vector<std::string>{"Ånne Öst <anne@example.com>", " <bob@example.org>",
                                          "Carl \"The Boss\" Smith\\ <carl@example.net>",
                                          "Ånne Öst <anne@example.com>"}));
  EXPECT_EQ(decoded.get<std::string>("content_type"), "text/plain");
  EXPECT_EQ(decoded.get<std::string>("charset"), "utf-8");
  EXPECT_EQ(decoded.get<std::string>("body"), "Line one\r\nLine two ünïcödé\r\nThird \U0001F514\r\nend");
  EXPECT_EQ(decoded.get<double>("date"), static_cast<double>(kNow));
  // The Message-ID is 32 hexadecimal digits at the sender's domain, taken from mail_from.
  EXPECT_TRUE(std::regex_match(decoded.get<std::string>("message_id"), std::regex("<[0-9a-f]{32}@example\\.com>")))
      << decoded.get<std::string>("message_id");
  EXPECT_EQ(decoded.get<std::string>("mime_version"), "1.0");
  EXPECT_LE(decoded.get<int>("longest_line"), 78);
  EXPECT_EQ(decoded.get<int>("bare_line_feeds"), 0);
}

// The server refuses some recipients at RCPT: the others get the message, the send
// succeeds and one line names each refused address with the server's reply; with
// every recipient refused the send fails, naming them all. With and without TLS,
// where the dialogue is read inside the encryption.
TEST_F(EmailManagerTest, RefusedRecipientsAreNamedAndCostTheOthersNothing) {
  const EmailMessage mixed = [] {
    EmailMessage message = Message();
    message.recipients = {{L"Nobody", L"nobody@refused.example.com"},
                          {L"Anne", L"anne@example.com"},
                          {L"Also", L"also@refused.example.com"},
                          {L"Bob", L"bob@example.org"}};
    return message;
  }();
  // Refused addresses are listed in recipient order, each with the server's reply in parentheses.
  const std::string refusedList =
      "nobody@refused.example.com (550 5.1.1 Mailbox unavailable), also@refused.example.com (550 5.1.1 Mailbox "
      "unavailable)";
  for (const SmtpTestServer::Tls tls : {SmtpTestServer::Tls::kNone, SmtpTestServer::Tls::kStartTls}) {
    SCOPED_TRACE(tls == SmtpTestServer::Tls::kNone ? "plain" : "STARTTLS");
    // Clears the previous round's recorded messages, so each round counts from zero.
    std::filesystem::remove_all(ServerFolder());
    const SmtpTestServer server(ServerFolder(), ServerOptions(tls));
    std::vector<std::string> said;
    SenderOptions options = Transport(&server);
    options.partlyRefused = [&said](const std::string& line) { said.push_back(line); };
    EmailManager manager(options);
    manager.SaveEmailSettings(Account(server.port()));

    EXPECT_EQ(SendFailure(manager, mixed), std::make_pair(0, std::wstring(L"sent")));
    const std::vector<ptree> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Strings(messages[0].get_child("rcpt_tos")),
              (std::vector<std::string>{"anne@example.com", "bob@example.org"}));
    // Two of four reached the server. The partlyRefused callback got one line, naming the subject
    // and every refused address.
    EXPECT_EQ(said, std::vector<std::string>{"postvane: the mail \"Alarm\" went to 2 of 4 recipients: the server "
                                             "refused " + refusedList});

    EmailMessage none = mixed;
    // Only the first and third recipients, both refused, so the send fails with code 8 and names
    // both.
    none.recipients = {mixed.recipients.front(), *std::next(mixed.recipients.begin(), 2)};
    EXPECT_EQ(SendFailure(manager, none),
              std::make_pair(8, L"The server refused every recipient: " + CPCommon::Utf8ToWide(refusedList)));
    // The failed send stored no message and produced no second partlyRefused line.
    EXPECT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(said.size(), 1u);
  }
}

// The line of refused recipients names the message by its label, before the subject,
// so that two messages with one subject are told apart; a label or a subject that
// would break the line is kept on it.
TEST_F(EmailManagerTest, TheLineOfRefusedRecipientsNamesTheMessageByItsLabel) {
  SmtpTestServer::Options refusing = ServerOptions();
  refusing.refuseRecipientsWith = "refused";
  const SmtpTestServer server(ServerFolder(), refusing);
  std::vector<std::string> said;
  SenderOptions options = Transport(&server);
  options.partlyRefused = [&said](const std::string& line) { said.push_back(line); };
  EmailManager manager(options);
  manager.SaveEmailSettings(Account(server.port()));
  const struct {
    std::wstring label;
    std::wstring subject;
    std::string line;
  } cases[] = {
      {L"", L"Proofs", "postvane: the mail \"Proofs\""},
      {L"alarm \"Call the printer\"", L"Proofs", "postvane: alarm \"Call the printer\": the mail \"Proofs\""},
      {L"alarm \"Call the binder\"", L"Proofs", "postvane: alarm \"Call the binder\": the mail \"Proofs\""},
      {L"alarm \"Two\nlines\"", L"Proofs\r\nBcc: x", "postvane: alarm \"Two lines\": the mail \"Proofs  Bcc: x\""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.line);
    EmailMessage message = Message();
    message.label = test.label;
    message.subject = test.subject;
    message.recipients = {{L"Nobody", L"nobody@refused.example.com"}, {L"Anne", L"anne@example.com"}};
    said.clear();
    EXPECT_EQ(SendFailure(manager, message), std::make_pair(0, std::wstring(L"sent")));
    EXPECT_EQ(said, std::vector<std::string>{test.line + " went to 1 of 2 recipients: the server refused "
                                                         "nobody@refused.example.com (550 5.1.1 Mailbox unavailable)"});
  }
  // The label is the library's own: it never reaches the server.
  ASSERT_EQ(server.Messages().size(), std::size(cases));
  // The server writes each raw message as a ".eml" file, so the label's text can be searched for
  // in exactly what was sent.
  for (const auto& entry : std::filesystem::directory_iterator(ServerFolder())) {
    if (entry.path().extension() != ".eml") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string sent((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sent.find("Call the"), std::string::npos);
  }
}

TEST_F(EmailManagerTest, BodyGoesOutAsHtmlWhenItContainsLowerCaseHtml) {
  const SmtpTestServer server(ServerFolder(), ServerOptions());
  EmailManager manager(Transport());
  manager.SaveEmailSettings(Account(server.port()));
  // A body counts as HTML when it contains "html" in lower case anywhere, even in plain prose.
  // Capitals and an empty body go out as text/plain.
  const struct {
    const wchar_t* body;
    const char* type;
  } cases[] = {
      {L"<html><body><b>Due</b> now</body></html>", "text/html"},
      {L"a plain sentence that says html once", "text/html"},
      {L"<HTML><BODY>only capitals</BODY></HTML>", "text/plain"},
      {L"", "text/plain"},
  };
  for (const auto& test : cases) manager.SendMail(Message(test.body));

  const std::vector<ptree> messages = server.Messages();
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t at = 0; at < messages.size(); ++at) {
    SCOPED_TRACE(WideToUtf8(cases[at].body));
    EXPECT_EQ(messages[at].get<std::string>("decoded.content_type"), cases[at].type);
    EXPECT_EQ(messages[at].get<std::string>("decoded.charset"), "utf-8");
    EXPECT_EQ(messages[at].get<std::string>("decoded.body"), WideToUtf8(cases[at].body));
  }
}

// The display name and sender change between sends without a new manager, and removing the file
// makes the next send fail. This shows the file is read for each message.
TEST_F(EmailManagerTest, SettingsAreReadAgainForEveryMessage) {
  const SmtpTestServer server(ServerFolder(), ServerOptions());
  EmailManager manager(Transport());
  EmailSettingsCtx settings = Account(server.port());
  settings.display_name = L"First";
  manager.SaveEmailSettings(settings);
  manager.SendMail(Message());

  settings.display_name = L"Second";
  settings.mail_from = L"other@example.org";
  manager.SaveEmailSettings(settings);
  manager.SendMail(Message());

  // Without the settings file the send fails with 8, and no third message is recorded.
  std::filesystem::remove(GetEmailSettingsPath());
  EXPECT_EQ(SendFailure(manager, Message()).first, 8);

  const std::vector<ptree> messages = server.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].get_child("decoded.from").front().second.get<std::string>("name"), "First");
  EXPECT_EQ(messages[1].get_child("decoded.from").front().second.get<std::string>("name"), "Second");
  EXPECT_EQ(messages[1].get<std::string>("mail_from"), "other@example.org");
}

TEST_F(EmailManagerTest, StartTlsIsUsedWheneverTheServerOffersIt) {
  const SmtpTestServer server(ServerFolder(), ServerOptions(SmtpTestServer::Tls::kStartTls));
  EmailManager manager(Transport(&server));
  manager.SaveEmailSettings(Account(server.port()));
  manager.SendMail(Message());

  const std::vector<ptree> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].get<std::string>("tls"), "true");
  const std::vector<ptree> attempts = server.AuthAttempts();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].get<std::string>("tls"), "true");
  EXPECT_EQ(attempts[0].get<std::string>("accepted"), "true");
}

TEST_F(EmailManagerTest, UntrustedCertificateEndsTheSendBeforeTheLogin) {
  const SmtpTestServer server(ServerFolder(), ServerOptions(SmtpTestServer::Tls::kStartTls));
  EmailManager manager(Transport());  // the system's authorities do not know the server
  manager.SaveEmailSettings(Account(server.port()));
  // The send fails on the certificate before any login is attempted, so credentials never go to an
  // unverified server.
  const auto [code, text] = SendFailure(manager, Message());
  EXPECT_EQ(code, 8);
  EXPECT_NE(text.find(L"certificate"), std::wstring::npos) << WideToUtf8(text);
  EXPECT_TRUE(server.AuthAttempts().empty());
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(EmailManagerTest, ImplicitTlsPortSpeaksTlsFromTheStart) {
  const SmtpTestServer server(ServerFolder(), ServerOptions(SmtpTestServer::Tls::kImplicit));
  SenderOptions options = Transport(&server);
  // Setting implicitTlsPort to the server's port makes the sender start TLS on connect rather than
  // ask for STARTTLS.
  options.implicitTlsPort = server.port();
  EmailManager manager(options);
  manager.SaveEmailSettings(Account(server.port()));
  manager.SendMail(Message());

  const std::vector<ptree> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].get<std::string>("tls"), "true");
  EXPECT_EQ(messages[0].get<std::string>("login"), WideToUtf8(kUser));
}

TEST_F(EmailManagerTest, ControlCharactersNeverReachTheDialogueOrTheHeaders) {
  const SmtpTestServer server(ServerFolder(), ServerOptions());
  EmailManager manager(Transport());
  EmailSettingsCtx settings = Account(server.port());
  settings.display_name = L"Zoë\r\nX-Evil: 1";
  manager.SaveEmailSettings(settings);

  EmailMessage message = Message();
  // CR, LF, tab, DEL and U+0085 each become one space: CR LF gives two spaces and the three after
  // the address give three, as the decoded subject shows.
  message.subject = L"Alarm\r\nBcc: evil@example.com\t\x7F\x85" L"end";
  message.recipients = {{L"Bob\nX-Injected: yes", L"bob@example.com"}};
  manager.SendMail(message);

  const std::vector<ptree> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const ptree& decoded = messages[0].get_child("decoded");
  EXPECT_EQ(Strings(decoded.get_child("header_names")),
            (std::vector<std::string>{"Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type",
                                      "Content-Transfer-Encoding"}));
  EXPECT_EQ(decoded.get<std::string>("subject"), "Alarm  Bcc: evil@example.com   end");
  EXPECT_EQ(decoded.get_child("from").front().second.get<std::string>("name"), "Zoë X-Evil: 1");  // the decoder folds blanks
  // The single LF in the recipient's name becomes one space, so no extra header line appears.
  EXPECT_EQ(decoded.get_child("to").front().second.get<std::string>("name"), "Bob X-Injected: yes");
  EXPECT_EQ(Strings(messages[0].get_child("rcpt_tos")), std::vector<std::string>{"bob@example.com"});

  // An address cannot be mended by guessing: the send is refused before it starts.
  const std::wstring badAddresses[] = {L"bob@example.com\r\nRCPT TO:<evil@example.com>",
                                       L"bob@example.com> NOTIFY=NEVER", L"bob@exa\tmple.com"};
  for (const std::wstring& address : badAddresses) {
    SCOPED_TRACE(WideToUtf8(address));
    // A valid first recipient does not save the send: any bad address refuses the whole message
    // before it starts.
    message.recipients = {{L"Bob", L"anne@example.com"}, {L"Bob", address}};
    EXPECT_EQ(SendFailure(manager, message), std::make_pair(8, std::wstring(L"A recipient address is not valid.")));
  }
  settings.mail_from = L"alarms@example.com\r\nRCPT TO:<evil@example.com>";
  // Written through SaveSettingsFile because the manager's save validates and would refuse this
  // sender. The send must catch it itself.
  SaveSettingsFile(GetEmailSettingsPath(), settings);
  EXPECT_EQ(SendFailure(manager, Message()), std::make_pair(8, std::wstring(L"The sender address is not valid.")));
  // Still only the first message: none of the refused sends reached the server.
  EXPECT_EQ(server.Messages().size(), 1u);
}

TEST_F(EmailManagerTest, EveryFailureIsCode8WithATextAndWithoutThePassword) {
  const SmtpTestServer server(ServerFolder(), ServerOptions());
  EmailManager manager(Transport());
  struct Case {
    const char* name;
    void (*spoilSettings)(EmailSettingsCtx&);
    void (*spoilMessage)(EmailMessage&);
    bool settingsFile;
  };
  // The wrong password "pässwörd" begins with the real one. The "pässw" search on each text
  // therefore catches a leak of either.
  const Case cases[] = {
      {"no settings file", nullptr, nullptr, false},
      {"no recipients", nullptr, [](EmailMessage& m) { m.recipients.clear(); }, true},
      {"every recipient refused",
       nullptr, [](EmailMessage& m) { m.recipients = {{L"Nobody", L"nobody@refused.example.com"}}; }, true},
      {"closed port", [](EmailSettingsCtx& s) { s.port = Testing::ClosedPort(); }, nullptr, true},
      {"wrong password", [](EmailSettingsCtx& s) { s.password = L"pässwörd"; }, nullptr, true},
      {"no login",
       [](EmailSettingsCtx& s) {
         s.user_name.clear();
         s.password.clear();
       },
       nullptr, true},
      {"host with a path", [](EmailSettingsCtx& s) { s.smtp_server = L"127.0.0.1/evil?x"; }, nullptr, true},
      {"host with a user part", [](EmailSettingsCtx& s) { s.smtp_server = L"user@127.0.0.1"; }, nullptr, true},
      {"port out of range", [](EmailSettingsCtx& s) { s.port = 70000; }, nullptr, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts without a settings file. Only cases with settingsFile set write the spoiled
    // account.
    std::filesystem::remove(GetEmailSettingsPath());
    EmailSettingsCtx settings = Account(server.port());
    if (test.spoilSettings != nullptr) test.spoilSettings(settings);
    if (test.settingsFile) SaveSettingsFile(GetEmailSettingsPath(), settings);
    EmailMessage message = Message();
    if (test.spoilMessage != nullptr) test.spoilMessage(message);

    const auto [code, text] = SendFailure(manager, message);
    EXPECT_EQ(code, 8);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(L"pässw"), std::wstring::npos) << WideToUtf8(text);
  }
  EXPECT_TRUE(server.Messages().empty());
  // One login for the refused recipient, one refused login; the rest never logged in.
  std::vector<std::string> accepted;
  for (const ptree& attempt : server.AuthAttempts()) accepted.push_back(attempt.get<std::string>("accepted"));
  // The "every recipient refused" case logs in and is accepted; the wrong password is refused. The
  // other cases fail before any login.
  EXPECT_EQ(accepted, (std::vector<std::string>{"true", "false"}));
}

// The caller learns whether a try again may send the message: what the server or
// the settings refuse for good is lasting, what fails on the way or with a 4xx is not.
TEST_F(EmailManagerTest, AFailureSaysWhetherATryAgainMayMendIt) {
  SmtpTestServer::Options options = ServerOptions();
  // Addresses containing "busy" get a 4xx reply (450 in the case names), which a later try may get
  // past.
  options.deferRecipientsWith = "busy";
  const SmtpTestServer server(ServerFolder(), options);
  EmailManager manager(Transport());
  const struct Case {
    const char* name;
    void (*spoilSettings)(EmailSettingsCtx&);
    std::vector<std::wstring> recipients;
    bool lasting;
  } cases[] = {
      {"no connection", [](EmailSettingsCtx& s) { s.port = Testing::ClosedPort(); }, {L"anne@example.com"}, false},
      {"every recipient 450", nullptr, {L"a@busy.example.com", L"b@busy.example.com"}, false},
      {"450 and 550", nullptr, {L"a@busy.example.com", L"b@refused.example.com"}, false},
      {"every recipient 550", nullptr, {L"a@refused.example.com", L"b@refused.example.com"}, true},
      {"login refused", [](EmailSettingsCtx& s) { s.password = L"wrong"; }, {L"anne@example.com"}, true},
      {"a host that is not valid", [](EmailSettingsCtx& s) { s.smtp_server = L"user@127.0.0.1"; },
       {L"anne@example.com"}, true},
      {"a sender that is not valid", [](EmailSettingsCtx& s) { s.mail_from = L"a@b\r\nX: y"; },
       {L"anne@example.com"}, true},
      {"no recipients", nullptr, {}, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EmailSettingsCtx settings = Account(server.port());
    if (test.spoilSettings != nullptr) test.spoilSettings(settings);
    SaveSettingsFile(GetEmailSettingsPath(), settings);
    EmailMessage message = Message();
    message.recipients.clear();
    // Each case's addresses replace the message's recipients, all under the name "N"; an empty
    // list tests the no-recipient refusal.
    for (const std::wstring& address : test.recipients) message.recipients.push_back({L"N", address});
    try {
      manager.SendMail(message);
      ADD_FAILURE() << "sent";
    } catch (const EmailManException& error) {
      EXPECT_EQ(error.code, 8);
      EXPECT_EQ(error.lasting, test.lasting) << WideToUtf8(error.message);
    }
  }
  EXPECT_TRUE(server.Messages().empty());
}

// The send reads its settings through the virtual load, so a load that throws
// stands for any failure inside the send that is not the sender's own.
class FailingLoadManager : public EmailManager {
 public:
  explicit FailingLoadManager(std::function<void()> fail) : fail_(std::move(fail)) {}
  // The settings argument is ignored; fail_ throws whatever the case gives.
  void LoadEmailSettings(EmailSettingsCtx& /*settings*/) override { fail_(); }

 private:
  std::function<void()> fail_;
};

TEST_F(EmailManagerTest, NothingButCode8LeavesTheSend) {
  const struct {
    const char* name;
    std::function<void()> fail;
    const wchar_t* text;
  } cases[] = {
      {"standard exception", [] { throw std::runtime_error("disk gone"); }, L"disk gone"},
      {"out of memory", [] { throw std::bad_alloc(); }, L"Out of memory."},
      {"anything else", [] { throw 42; }, L"The message could not be sent."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FailingLoadManager manager(test.fail);
    EXPECT_EQ(SendFailure(manager, Message()), std::make_pair(8, std::wstring(test.text)));
  }
}

TEST_F(EmailManagerTest, ServerThatNeverAnswersEndsInTheTimeLimit) {
  // Listens but never accepts: the connection is made and no greeting comes.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port 0 lets the kernel choose a port; getsockname reads it back for the account.
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);

  SenderOptions options = Transport();
  // A 2-second total limit ends the wait for the greeting; the failure text must say "timed out".
  options.connectTimeoutSeconds = 1;
  options.totalTimeoutSeconds = 2;
  EmailManager manager(options);
  manager.SaveEmailSettings(Account(ntohs(address.sin_port)));
  const auto [code, text] = SendFailure(manager, Message());
  // Closed only after the send, so the listening socket was there for the whole attempt.
  close(silent);
  EXPECT_EQ(code, 8);
  EXPECT_NE(text.find(L"timed out"), std::wstring::npos) << WideToUtf8(text);
}

TEST_F(EmailManagerTest, NoRecipientsIsRefusedWithItsOwnText) {
  const SmtpTestServer server(ServerFolder(), ServerOptions());
  EmailManager manager(Transport());
  manager.SaveEmailSettings(Account(server.port()));
  EmailMessage message = Message();
  message.recipients.clear();
  EXPECT_EQ(SendFailure(manager, message), std::make_pair(8, std::wstring(L"The message has no recipients.")));
  // No login attempt was made, so the empty recipient list was refused before connecting.
  EXPECT_TRUE(server.AuthAttempts().empty()) << "nothing was sent at all";
}

TEST_F(EmailManagerTest, SettingsOperationsValidateBeforeTheyWrite) {
  EmailManager manager(Transport());
  try {
    // A fresh record fails the sender check with code 2, and no file may be written.
    manager.SaveEmailSettings(EmailSettingsCtx());
    FAIL() << "no exception";
  } catch (const EmailManException& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.message, L"Email is not valid.");
  }
  EXPECT_FALSE(std::filesystem::exists(GetEmailSettingsPath()));

  EmailSettingsCtx loaded;
  // With no file, loading leaves the fresh record unchanged.
  manager.LoadEmailSettings(loaded);
  EXPECT_EQ(loaded, EmailSettingsCtx());

  EmailQueueSettingsCtx queue;
  queue.mail_from = L"queue@example.com";
  queue.smtp_server = L"mail.example.com";
  queue.user_name = L"queue";
  queue.password = L"secret";
  // With true as the second argument the record is validated but no file is written. With false
  // below it is written.
  manager.SaveQueueSettings(queue, true);
  EXPECT_FALSE(std::filesystem::exists(GetQueueSettingsPath()));
  queue.password.clear();
  try {
    manager.SaveQueueSettings(queue, true);
    FAIL() << "no exception";
  } catch (const EmailManException& error) {
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.message, L"Passwod is not valid.");
  }
  queue.password = L"secret";
  manager.SaveQueueSettings(queue, false);
  EmailQueueSettingsCtx loadedQueue;
  // The flag is set to false before loading. Matching queue then shows the file's true replaced
  // it.
  loadedQueue.use_above_setting = false;
  manager.LoadQueueSettings(loadedQueue);
  EXPECT_EQ(loadedQueue, queue);
}

TEST_F(EmailManagerTest, SendingWorksAfterReleasingResources) {
  const SmtpTestServer server(ServerFolder(), ServerOptions());
  EmailManager manager(Transport());
  manager.SaveEmailSettings(Account(server.port()));
  // Called twice to show release can be repeated, and a send afterwards still works.
  manager.ReleaseResources();
  manager.ReleaseResources();
  manager.SendMail(Message());
  EXPECT_EQ(server.Messages().size(), 1u);
}

}  // namespace
}  // namespace CorvantiPellora::Postvane
