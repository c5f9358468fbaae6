#pragma once

#include <memory>

#include "postvane/email_sender.h"
#include "postvane/iemail_manager.h"

namespace CorvantiPellora::Postvane {

// The one implementation of IEmailManager. Holds no state between calls but the
// transport options, so calls on different threads share nothing of Postvane's.
class EmailManager : public IEmailManager {
 public:
  explicit EmailManager(SenderOptions options = {});
  EmailManager(const EmailManager&) = delete;
  EmailManager& operator=(const EmailManager&) = delete;
  ~EmailManager() override;

  void LoadEmailSettings(EmailSettingsCtx& settings) override;
  void SaveEmailSettings(const EmailSettingsCtx& settings) override;
  void LoadQueueSettings(EmailQueueSettingsCtx& settings) override;
  void SaveQueueSettings(const EmailQueueSettingsCtx& settings, bool validateOnly) override;
  void SendMail(const EmailMessage& message) override;
  void ReleaseResources() override;

 private:
  SenderOptions options_;
};

}  // namespace CorvantiPellora::Postvane
