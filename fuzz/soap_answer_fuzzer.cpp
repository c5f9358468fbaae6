// Textwire's reading of the service's answers. A loopback server on 127.0.0.1 sends
// the input as the whole HTTP answer (status line, header, SOAP envelope); the first
// byte picks the call whose answer it is. Only SmsManException is documented.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "textwire/internal/service_proxy.h"
#include "textwire/sms_man_exception.h"
#include "textwire/sms_manager.h"
#include "textwire/tests/loopback_http_server.h"

using namespace CorvantiPellora;
using namespace CorvantiPellora::Textwire;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A broken answer must fail fast, not after the product's minutes.
  ServiceLimits& limits = ServiceConnectionSettings().limits;
  limits.connect = std::chrono::milliseconds(2000);
  limits.send = std::chrono::milliseconds(2000);
  limits.receive = std::chrono::milliseconds(2000);
  limits.exchange = std::chrono::milliseconds(4000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static SmsManager manager;
  Testing::LoopbackHttpServer server(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  ServiceConnectionSettings().endpoint =
      "http://127.0.0.1:" + std::to_string(server.Port()) + "/SmsWebService/SmsWebService.asmx";
  SmsAlarmRecord alarm;
  alarm.guid = L"g";
  alarm.phones = {L"+100"};
  alarm.text = L"t";
  alarm.projectId = L"p";
  try {
    switch (data[0] % 4) {
      case 0:
        manager.ListAlarmsByProject(L"p");
        break;
      case 1:
        manager.ListAlarmsByGuid(L"g");
        break;
      case 2:
        manager.SendAlarm(alarm);
        break;
      default:
        manager.DeleteAlarm(alarm);
        break;
    }
  } catch (const SmsManException&) {
  }
  return 0;
}
