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

  // Sends the message. Throws EmailManException kSendFailed with a text that says
  // why: no recipients, an address that holds control characters or angle
  // brackets, a bad host or port, or the transport's own error text (never the
  // SMTP dialogue, never the password).
  void Send();

 private:
  std::string BuildMessage() const;

  EmailSettingsCtx settings_;
  SenderOptions options_;
  std::wstring subject_;
  std::wstring body_;
  bool html_ = false;
  std::vector<EmailRecipient> recipients_;
};

}  // namespace CorvantiPellora::Postvane
