#include "postvane/email_manager.h"

#include <curl/curl.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "postvane/settings/email_man_exception.h"
#include "postvane/settings/email_validation.h"
#include "postvane/settings/settings_files.h"

namespace CorvantiPellora::Postvane {

EmailManager::EmailManager(SenderOptions options) : options_(std::move(options)) {
  // Once per manager, before any transfer: libcurl's global set-up is counted, so
  // other users of libcurl in the process keep theirs.
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

EmailManager::~EmailManager() { curl_global_cleanup(); }

void EmailManager::LoadEmailSettings(EmailSettingsCtx& settings) {
  LoadSettingsFile(GetEmailSettingsPath(), settings);
}

void EmailManager::SaveEmailSettings(const EmailSettingsCtx& settings) {
  ValidateEmailSettings(settings);
  SaveSettingsFile(GetEmailSettingsPath(), settings);
}

void EmailManager::LoadQueueSettings(EmailQueueSettingsCtx& settings) {
  LoadSettingsFile(GetQueueSettingsPath(), settings);
}

void EmailManager::SaveQueueSettings(const EmailQueueSettingsCtx& settings, bool validateOnly) {
  ValidateQueueSettings(settings);
  if (!validateOnly) SaveSettingsFile(GetQueueSettingsPath(), settings);
}

namespace {

// The failure's text as the caller may show it: the account's password never in it,
// whatever the transport or the server put into the text.
std::wstring WithoutPassword(std::wstring text, const std::wstring& password);

EmailManException WithoutPassword(const EmailManException& error, const std::wstring& password) {
  if (password.empty() || error.message.find(password) == std::wstring::npos) return error;
  return EmailManException(error.code, WithoutPassword(error.message, password), error.lasting);
}

std::wstring WithoutPassword(std::wstring text, const std::wstring& password) {
  if (password.empty()) return text;
  for (std::size_t at = text.find(password); at != std::wstring::npos; at = text.find(password, at + 3)) {
    text.replace(at, password.size(), L"***");
  }
  return text;
}

// The line said when a message reached only some of its recipients: the caller
// learns only that the send went, so the library names the others itself.
std::string PartlyRefusedLine(const EmailMessage& message, const std::vector<RefusedRecipient>& refused,
                              const std::wstring& password) {
  // One line whatever the texts hold.
  const auto oneLine = [](std::wstring text) {
    for (wchar_t& c : text) {
      if (c < L' ' || c == 0x7F) c = L' ';
    }
    return text;
  };
  const std::size_t total = message.recipients.size();
  const std::wstring label = message.label.empty() ? std::wstring() : oneLine(message.label) + L": ";
  const std::wstring text = label + L"the mail \"" + oneLine(message.subject) + L"\" went to " +
                            std::to_wstring(total - refused.size()) + L" of " + std::to_wstring(total) +
                            L" recipients: the server refused " + RefusedList(refused);
  return "postvane: " + CPCommon::WideToUtf8(WithoutPassword(text, password));
}

void SayLine(const SenderOptions& options, const std::string& line) {
  if (options.partlyRefused) {
    options.partlyRefused(line);
    return;
  }
  // One write, so that lines of two threads never mix.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void EmailManager::SendMail(const EmailMessage& message) {
  // The caller (a program's mail thread) expects only EmailManException, and may say
  // its text where the user reads it.
  std::wstring password;
  try {
    EmailSettingsCtx settings;
    LoadEmailSettings(settings);  // not validated: a send is tried with what the file holds
    password = settings.password;
    const auto sender = std::make_shared<EmailSender>(settings, options_);
    sender->SetSubject(message.subject);
    sender->SetBody(message.body, message.body.find(L"html") != std::wstring::npos);
    for (const EmailRecipient& recipient : message.recipients) sender->AddRecipient(recipient);
    sender->Send();
    if (!sender->Refused().empty()) {
      // The message has gone: nothing here may turn the send into a failure.
      try {
        SayLine(options_, PartlyRefusedLine(message, sender->Refused(), password));
      } catch (...) {
      }
    }
  } catch (const EmailManException& error) {
    throw WithoutPassword(error, password);
  } catch (const std::bad_alloc&) {
    throw EmailManException(EmailManException::kSendFailed, L"Out of memory.");
  } catch (const std::exception& error) {
    throw WithoutPassword(EmailManException(EmailManException::kSendFailed, CPCommon::Utf8ToWide(error.what())),
                          password);
  } catch (...) {
    throw EmailManException(EmailManException::kSendFailed, L"The message could not be sent.");
  }
}

void EmailManager::ReleaseResources() {
  // Every message has its own transfer handle, freed when the message is done, so
  // nothing is cached between messages. libcurl's global state stays until the
  // manager goes: releasing it here would break the next send.
}

}  // namespace CorvantiPellora::Postvane
