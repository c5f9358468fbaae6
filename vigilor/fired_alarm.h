#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vigilor/alarm_id.h"

namespace CorvantiPellora::Tocsinet {

// One recipient: (name, e-mail address) or (name, phone number).
using Recipient = std::pair<std::wstring, std::wstring>;
using RecipientList = std::vector<Recipient>;

// What an alarm does when it falls due, as the document stores it. Every kind shows
// its popup; a stored value outside these acts as kDesktop.
enum class AlarmKind : std::int32_t {
  kDesktop = 0,
  kEmail = 1,
  kSms = 2,
  kEmailAndSms = 3,
};

// Whether an alarm of the stored type is mailed, or texted.
constexpr bool IsMailedAlarm(std::int32_t type) {
  return type == static_cast<std::int32_t>(AlarmKind::kEmail) ||
         type == static_cast<std::int32_t>(AlarmKind::kEmailAndSms);
}
constexpr bool IsTextedAlarm(std::int32_t type) {
  return type == static_cast<std::int32_t>(AlarmKind::kSms) ||
         type == static_cast<std::int32_t>(AlarmKind::kEmailAndSms);
}

// One alarm as the engine hands it out; a plain value.
struct FiredAlarm {
  // Local wall-clock seconds since 1970 counted as UTC, as the document keeps it;
  // 0 when not set.
  std::int64_t time = 0;
  std::wstring name;
  // Plain text of the task's title; empty for a task in ink mode.
  std::wstring task_name;
  AlarmId_t id;
  // An AlarmKind as stored; kept as the stored number, since other values occur.
  std::int32_t type = 0;
  std::wstring subject;
  std::wstring body;
  // Every resolved recipient: the e-mail pairs first, then the phone pairs.
  RecipientList recipients;
  // The same pairs split by channel, so that the e-mail hand-off never mails a
  // phone number and the SMS side never texts an address. Their concatenation is
  // recipients.
  RecipientList email_recipients;
  RecipientList sms_recipients;
};

using FiredAlarmList = std::vector<FiredAlarm>;

}  // namespace CorvantiPellora::Tocsinet
