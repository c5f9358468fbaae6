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
  // What the library's own lines call the message, before its subject (Vigilor gives
  // `alarm "<name>"`, so that two alarms with one subject are told apart); never
  // sent. Lines without a label name the subject only.
  std::wstring label;
};

}  // namespace CorvantiPellora::Postvane
