#pragma once

#include "common/export.h"
#include "postvane/email_message.h"
#include "postvane/settings/email_queue_settings_ctx.h"
#include "postvane/settings/email_settings_ctx.h"

namespace CorvantiPellora::Postvane {

// The e-mail manager that libPostvane.so hands out. The order of the operations is
// part of the contract with the programs that load the library. Failures are
// EmailManException; SendMail lets nothing else out.
struct IEmailManager {
  virtual ~IEmailManager() = default;

  // Reads email_settings.xml into the caller's record; a missing or unreadable file
  // is passed over and leaves the record (or its unread fields) as it was.
  virtual void LoadEmailSettings(EmailSettingsCtx& settings) = 0;
  // Validates (codes 2 to 6), then writes email_settings.xml; code 7 when it cannot
  // be written.
  virtual void SaveEmailSettings(const EmailSettingsCtx& settings) = 0;
  virtual void LoadQueueSettings(EmailQueueSettingsCtx& settings) = 0;
  // Validates; writes email_queue_settings.xml unless validateOnly.
  virtual void SaveQueueSettings(const EmailQueueSettingsCtx& settings, bool validateOnly) = 0;
  // Sends one message over SMTP with the account in email_settings.xml, read again
  // for this message. Blocks for the whole exchange (at most about a minute). Any
  // failure is code 8 with a text that says why, and lasting when trying again
  // cannot mend it (see EmailManException). Recipients the server refuses do
  // not stop the others: the send fails only when it takes none (the text then names
  // each), and otherwise returns after one line on standard error that names them,
  // after the message's label when it has one:
  // "postvane: [<label>: ]the mail "<subject>" went to N of M recipients: ...".
  virtual void SendMail(const EmailMessage& message) = 0;
  // Frees what the mail transport keeps between messages; callable at any time.
  virtual void ReleaseResources() = 0;
};

// The signature of the library's one export, for callers that resolve it.
using GetEmailManagerFunction = IEmailManager*();

}  // namespace CorvantiPellora::Postvane

// The library's single manager; every call returns the same object, which lives
// until the library is unloaded. Never delete it.
extern "C" CP_EXPORT CorvantiPellora::Postvane::IEmailManager* GetEmailManager();
