#pragma once

#include <list>
#include <string>

namespace CorvantiPellora::Postvane {

struct EmailRecipient {
  std::wstring name;     // display name, may be empty
  std::wstring address;
};

// One message for IEmailManager::SendMail. The caller owns it; the library reads
// it during the call and keeps nothing.
struct EmailMessage {
  std::list<EmailRecipient> recipients;  // the To recipients, in this order
  std::wstring subject;
  std::wstring body;  // sent as HTML when it contains "html" (lower case) anywhere
};

}  // namespace CorvantiPellora::Postvane
