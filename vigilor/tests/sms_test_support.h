#pragma once

#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "common/module_handle.h"
#include "textwire/i_sms_manager.h"
#include "textwire/tests/sms_service_process.h"
#include "vigilor/fired_alarm.h"

namespace CorvantiPellora::Tocsinet::Testing {

// proxy_settings.xml of tests/data with its markers filled: VERSION (0), HOST, PORT
// (8080), USER, PASSWORD and USE_PROXY (1) unless values say otherwise.
std::string ProxySettingsText(std::map<std::string, std::string> values);

// Writes text as proxy_settings.xml into the settings folder of the home that
// UseFolderAsHome set up, creating the folder.
void WriteProxySettings(const std::string& text);

// The stand-in SMS web service, reached through the built libTextwire.so: the
// library's endpoint is fixed at build time, so the service on its free port stands
// in as the library's web proxy, which proxy_settings.xml names. Call after
// UseFolderAsHome; then every SmsAlarmSync built on the real library reaches it.
class SmsServiceThroughProxy {
 public:
  SmsServiceThroughProxy();
  ~SmsServiceThroughProxy();

  // The library's own manager, to fill the service and look at what it holds.
  Textwire::ISmsManager& Manager();
  // (guid, project id) of every alarm the service holds for the project.
  std::vector<std::string> Held(const std::wstring& projectId);
  // Stops the service; its "alarm" lines, each without the leading "alarm" field.
  std::vector<std::string> StopAndDump();

 private:
  Textwire::Testing::SmsServiceProcess service_;
  CPCommon::ModuleHandle textwire_;
  Textwire::GetSmsManagerFunction* factory_ = nullptr;
};

// An SMS alarm of a project as the engine hands it out.
FiredAlarm SmsAlarm(const std::wstring& alarmId, const std::wstring& projectId, std::int64_t time = 0,
                    const std::wstring& name = L"Call", RecipientList sms = {});
// The entry that only names a project.
FiredAlarm ProjectPlaceholder(const std::wstring& projectId);

}  // namespace CorvantiPellora::Tocsinet::Testing
