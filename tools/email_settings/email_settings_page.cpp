#include "tools/email_settings/email_settings_page.h"

#include <system_error>

#include "common/base_exception.h"
#include "platform/data_protection.h"
#include "postvane/settings/email_validation.h"
#include "postvane/settings/settings_files.h"

namespace CorvantiPellora::Tools {
namespace {

// Postvane sends a body holding these four letters as HTML; this one is plain text.
constexpr wchar_t kTestSubject[] = L"Vigilor test mail";
constexpr wchar_t kTestBody[] =
    L"This message was sent by cp-email-settings with the e-mail settings of Vigilor.\r\n"
    L"Alarm e-mail goes out through the same account.\r\n";

}  // namespace

EmailSettingsPage::EmailSettingsPage(const std::wstring& libraryFile) {
  library_.Load(libraryFile);
  factory_ = library_.ResolveAs<Postvane::GetEmailManagerFunction>("GetEmailManager");
}

std::filesystem::path EmailSettingsPage::SettingsFile() { return Postvane::GetEmailSettingsPath(); }

Postvane::IEmailManager& EmailSettingsPage::Manager() const {
  // Asked for at every use, as Vigilor does; the library owns the manager.
  return *factory_();
}

EmailSettingsPage::Shown EmailSettingsPage::Show() const {
  Shown shown;
  Manager().LoadEmailSettings(shown.settings);
  // The manager's load passes over a missing or damaged file without a word; the
  // page says which it was.
  const std::filesystem::path file = SettingsFile();
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    Postvane::EmailSettingsCtx scratch;
    shown.state = Postvane::LoadSettingsFile(file, scratch) ? FileState::kWhole : FileState::kDamaged;
  }
  shown.passwordUnreadable = Platform::DataProtection::HasProtectedForm(shown.settings.password);
  return shown;
}

void EmailSettingsPage::Check(const Shown& shown) {
  Postvane::ValidateEmailSettings(shown.settings);
  if (shown.passwordUnreadable) {
    throw CPCommon::BaseException(
        "the stored password cannot be opened with this user's key (" +
        Platform::DataProtection::DefaultKeyFile().string() + "); store it again with write --password");
  }
}

void EmailSettingsPage::Write(const Shown& shown) const {
  Check(shown);
  const std::filesystem::path folder = SettingsFile().parent_path();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    // A failure here shows as Postvane's own when it cannot write the file.
    std::filesystem::create_directories(folder, error);
  }
  Manager().SaveEmailSettings(shown.settings);
}

void EmailSettingsPage::SendTestMail(const std::list<Postvane::EmailRecipient>& recipients) const {
  const Shown shown = Show();
  if (shown.state == FileState::kMissing) {
    throw CPCommon::BaseException("there is no settings file " + SettingsFile().string() +
                                  "; store the account with write first");
  }
  Check(shown);
  Postvane::EmailMessage message;
  message.recipients = recipients;
  message.subject = kTestSubject;
  message.body = kTestBody;
  Manager().SendMail(message);
}

}  // namespace CorvantiPellora::Tools
