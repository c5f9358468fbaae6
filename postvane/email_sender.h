#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "postvane/email_message.h"
#include "postvane/settings/email_settings_ctx.h"

namespace CorvantiPellora::Postvane {

// How messages travel; the defaults are what the library ships with.
struct SenderOptions {
  // Certificate authorities to trust for TLS; empty means the system's store.
  std::string caFile;
  // The port on which the server speaks TLS from the start (SMTPS).
  int implicitTlsPort = 465;
  long connectTimeoutSeconds = 15;
  // The whole exchange, connection included: the send blocks its caller's thread.
  long totalTimeoutSeconds = 60;
  // The clock of the Date header; the system clock when empty.
  std::function<std::time_t()> clock;
  // Where a message that went out to only some of its recipients says which the
  // server refused (EmailManager's line); standard error when empty.
  std::function<void(const std::string& line)> partlyRefused;
};

// A recipient the server did not take at RCPT, with the server's reply.
struct RefusedRecipient {
  std::wstring address;
  // The reply's last line, as sent ("550 5.1.1 Mailbox unavailable"), control
  // characters replaced and cut to a readable length.
  std::string reply;
};

// One message on its way through one SMTP connection, with libcurl as the client.
// Made for a single message; not shared between threads.
//
// The account (host, port, user name, password, sender address and name) is fixed
// at construction. Port 465 (SMTPS) speaks TLS from the start; every other port uses
// STARTTLS whenever the server offers it, so the login is never sent in the clear
// to a server that can encrypt. Certificates are always checked.
class EmailSender {
 public:
  EmailSender(const EmailSettingsCtx& settings, SenderOptions options);
  EmailSender(const EmailSender&) = delete;
  EmailSender& operator=(const EmailSender&) = delete;
  ~EmailSender();

  void SetSubject(const std::wstring& subject);
  // The body goes out as text/html when html is true, else as text/plain.
  void SetBody(const std::wstring& body, bool html);
  void AddRecipient(const EmailRecipient& recipient);

  // Sends the message. A recipient the server refuses does not stop it: the others
  // get it, and Refused names those that did not. Throws EmailManException
  // kSendFailed with a text that says why: no recipients, an address that holds
  // control characters or angle brackets, a bad host or port, every recipient
  // refused (each named with the server's reply), or the transport's own error text
  // (never the rest of the SMTP dialogue, never the password). The exception's
  // lasting is set when a try again cannot mend it: the checks before the
  // connection, every recipient refused with 5xx, a 5xx reply that ended the
  // exchange, a refused login.
  void Send();

  // The recipients the server refused in the last Send, in the order given.
  const std::vector<RefusedRecipient>& Refused() const { return refused_; }

 private:
  std::string BuildMessage() const;

  EmailSettingsCtx settings_;
  SenderOptions options_;
  std::wstring subject_;
  std::wstring body_;
  bool html_ = false;
  std::vector<EmailRecipient> recipients_;
  std::vector<RefusedRecipient> refused_;
};

// "a@example.org (550 5.1.1 Mailbox unavailable), b@example.org (...)".
std::wstring RefusedList(const std::vector<RefusedRecipient>& refused);

}  // namespace CorvantiPellora::Postvane
