#pragma once

#include <list>
#include <string>

#include "textwire/sms_alarm_record.h"

namespace CorvantiPellora::Textwire {

// The outcome of one service call.
struct ServiceCallResult {
  int soapError = 0;  // what the proxy operation returned; 0 is success
  std::wstring message;
  bool ok = false;
  std::list<SmsAlarmInfo> alarms;  // the list operations only
};

}  // namespace CorvantiPellora::Textwire
