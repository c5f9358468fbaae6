#pragma once

#include <list>
#include <string>

#include "common/export.h"
#include "textwire/sms_alarm_record.h"

namespace CorvantiPellora::Textwire {

// The SMS library as its callers see it. Every operation but the proxy settings is
// one synchronous call to the SMS web service and throws SmsManException when it
// fails (code 3 Send, 4 Delete, 5 the listings; soapError says why).
//
// Threads: the service calls take no lock; callers keep them apart with a lock of
// their own. SetProxy and ClearProxy may come from any thread at any time, also while
// a call runs: that call keeps the proxy it started with, and the next one uses the
// new settings. The order of the operations is part of the contract with the
// loading program.
struct ISmsManager {
  virtual ~ISmsManager() = default;

  // Later calls go through this HTTP proxy; an empty host means none. user and
  // password are sent as Basic proxy credentials, even when empty.
  virtual void SetProxy(const std::string& host, int port, const std::string& user,
                        const std::string& password) = 0;
  // Later calls reach the service directly.
  virtual void ClearProxy() = 0;

  // Hands the alarm to the service; its numeric answer is not looked at.
  virtual void SendAlarm(const SmsAlarmRecord& alarm) = 0;
  // Removes the alarm stored under alarm.guid and alarm.projectId.
  virtual void DeleteAlarm(const SmsAlarmRecord& alarm) = 0;
  // The alarms the service holds for a project or under an alarm id, in the
  // service's order.
  virtual std::list<SmsAlarmInfo> ListAlarmsByProject(const std::wstring& projectId) = 0;
  virtual std::list<SmsAlarmInfo> ListAlarmsByGuid(const std::wstring& guid) = 0;
};

}  // namespace CorvantiPellora::Textwire

// The library's single manager; every call returns the same object, which lives
// until the library is unloaded. Never delete it.
extern "C" CP_EXPORT CorvantiPellora::Textwire::ISmsManager* GetSmsManager();

// For the loading program's end, from any thread: the call in progress fails at once
// (as on a broken connection) and every later one fails before it connects, so a
// thread in a call to a slow peer can be joined at once instead of after the call's
// limits. Nothing undoes it; the manager stays usable, its calls all fail.
extern "C" CP_EXPORT void EndSmsCalls();

namespace CorvantiPellora::Textwire {
using GetSmsManagerFunction = ISmsManager*();
inline constexpr const char* kGetSmsManagerExport = "GetSmsManager";
using EndSmsCallsFunction = void();
inline constexpr const char* kEndSmsCallsExport = "EndSmsCalls";
}  // namespace CorvantiPellora::Textwire
