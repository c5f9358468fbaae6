#include "postvane/settings/email_validation.h"

#include <locale>
#include <stdexcept>

#include <boost/regex.hpp>

#include "postvane/settings/email_man_exception.h"

namespace CorvantiPellora::Postvane {
namespace {

// Built once when the library is loaded and only read afterwards.
const boost::wregex kEmailExpression(
    LR"re((?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))re");

template <typename Record>
void ValidateAccount(const Record& settings) {
  if (!ValidateEmailAddress(settings.mail_from)) {
    throw EmailManException(EmailManException::kEmailNotValid, L"Email is not valid.");
  }
  if (settings.smtp_server.empty()) {
    throw EmailManException(EmailManException::kServerNotValid, L"SMTP Server is not valid.");
  }
  if (settings.port <= 0) {
    throw EmailManException(EmailManException::kPortNotValid, L"SMTP Port is not valid.");
  }
  if (settings.user_name.empty()) {
    throw EmailManException(EmailManException::kUserNameNotValid, L"Username not valid.");
  }
  if (settings.password.empty()) {
    throw EmailManException(EmailManException::kPasswordNotValid, L"Passwod is not valid.");
  }
}

}  // namespace

bool ValidateEmailAddress(const std::wstring& text) {
  std::wstring copy = text.substr(0, text.find(L'\0'));
  const std::locale locale;
  const auto& characters = std::use_facet<std::ctype<wchar_t>>(locale);
  for (wchar_t& c : copy) c = characters.tolower(c);
  // The tagged literal's two alternatives overlap (the first class holds the
  // backslash), so a text that almost matches can take the matcher past its
  // bounds, which it reports by throwing. Such a text is no address.
  try {
    return boost::regex_match(copy, kEmailExpression);
  } catch (const std::runtime_error&) {
    return false;
  }
}

void ValidateEmailSettings(const EmailSettingsCtx& settings) { ValidateAccount(settings); }

void ValidateQueueSettings(const EmailQueueSettingsCtx& settings) { ValidateAccount(settings); }

}  // namespace CorvantiPellora::Postvane
