#pragma once

#include <deque>
#include <ostream>
#include <string>

#include "tools/sms_service/alarm_store.h"

namespace CorvantiPellora::SmsService {

// What the service operations work on. The generated service calls its operations
// as plain members, so they reach the store through this one object.
struct ServiceState {
  AlarmStore alarms;
  // When set, the held alarms are printed after every Send and Delete.
  std::ostream* dumpAfterChange = nullptr;
  // Texts of the answer being written; emptied after each request.
  std::deque<std::string> answerTexts;
};

ServiceState& State();

}  // namespace CorvantiPellora::SmsService
