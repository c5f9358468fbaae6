#pragma once

#include "textwire/i_sms_manager.h"

namespace CorvantiPellora::Textwire {

// The one implementation of ISmsManager. Holds nothing: each call builds its own
// service proxy, and the proxy settings are process-wide (and locked, see
// sms_proxy_settings.h).
class SmsManager final : public ISmsManager {
 public:
  SmsManager() = default;
  ~SmsManager() override;

  void SetProxy(const std::string& host, int port, const std::string& user,
                const std::string& password) override;
  void ClearProxy() override;
  void SendAlarm(const SmsAlarmRecord& alarm) override;
  void DeleteAlarm(const SmsAlarmRecord& alarm) override;
  std::list<SmsAlarmInfo> ListAlarmsByProject(const std::wstring& projectId) override;
  std::list<SmsAlarmInfo> ListAlarmsByGuid(const std::wstring& guid) override;
};

}  // namespace CorvantiPellora::Textwire
