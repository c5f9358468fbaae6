/*
 * Carries out the SMS manager's operations against the SOAP service. Each operation builds a fresh
 * proxy with CreateServiceProxy, narrows its wide texts into local strings that the request points
 * at, makes the call into a ServiceAnswer, and lets ServiceCallError fold the returned number, the
 * envelope version, any fault and the response-reading error into one number. Any result other
 * than SOAP_OK, or a list answer without its result, becomes an SmsManException with the
 * operation's code. SetProxy and ClearProxy only replace the shared proxy settings that later
 * calls copy.
 */
#include "textwire/sms_manager.h"

#include <ctime>

#include "textwire/internal/call_sockets.h"
#include "textwire/internal/narrow_text.h"
#include "textwire/internal/service_call_result.h"
#include "textwire/internal/service_proxy.h"
#include "textwire/internal/sms_proxy_settings.h"
#include "textwire/sms_man_exception.h"

namespace CorvantiPellora::Textwire {

namespace {

// Phones go out as one text joined by ';', with none before the first or after the last:
// {"1","2","3"} gives "1;2;3", and an empty list gives an empty text.
std::string JoinPhones(const std::list<std::wstring>& phones) {
  std::string joined;
  bool first = true;
  for (const std::wstring& phone : phones) {
    if (!first) joined += ';';
    joined += NarrowText(phone);
    first = false;
  }
  return joined;
}

// Only SOAP_OK counts as success; any other number, a fault's included, makes ok false and is kept
// for the exception.
ServiceCallResult ResultOf(int soapError) {
  ServiceCallResult result;
  result.soapError = soapError;
  result.ok = soapError == SOAP_OK;
  return result;
}

// Copies the answer's alarms before the proxy that owns them goes away. A nil item
// is skipped; a missing Guid or ProjectId reads as an empty text.
void CollectAlarms(const ns1__ArrayOfSmsAlarm& array, std::list<SmsAlarmInfo>& alarms) {
  for (const ns1__SmsAlarm* item : array.SmsAlarm) {
    if (item == nullptr) continue;
    SmsAlarmInfo info;
    if (item->Guid != nullptr) info.guid = WidenServiceText(*item->Guid);
    if (item->ProjectId != nullptr) info.projectId = WidenServiceText(*item->ProjectId);
    alarms.push_back(std::move(info));
  }
}

// A list answer without its result element is a failure although the call worked.
ServiceCallResult ListResult(int soapError, const ns1__ArrayOfSmsAlarm* array) {
  ServiceCallResult result = ResultOf(soapError);
  // The call worked but no result element was read: the result is marked failed while soapError
  // stays SOAP_OK, the 0 the exception documents.
  if (result.ok && array == nullptr) result.ok = false;
  // Reached only when ok, so a null array is never dereferenced.
  if (result.ok) CollectAlarms(*array, result.alarms);
  return result;
}

}  // namespace

SmsManager::~SmsManager() = default;

void SmsManager::SetProxy(const std::string& host, int port, const std::string& user,
                          const std::string& password) {
  SmsProxySettings settings;
  settings.host = host;
  settings.port = port;
  settings.user = user;
  settings.password = password;
  // The whole record is replaced at once; a call already running keeps the copy it took when it
  // started.
  UseProxySettings(settings);
}

void SmsManager::ClearProxy() {
  UseProxySettings(SmsProxySettings{});
}

void SmsManager::SendAlarm(const SmsAlarmRecord& alarm) {
  // A fresh proxy for each call; the shared_ptr keeps it, and the answer data it owns, alive until
  // this function returns.
  const std::shared_ptr<SmsWebServiceSoapProxy> proxy = CreateServiceProxy();

  // These narrowed texts live in this frame because the request only points at them; they must
  // outlast the call below.
  std::string guid = NarrowText(alarm.guid);
  std::string projectId = NarrowText(alarm.projectId);
  std::string phones = JoinPhones(alarm.phones);
  std::string text = NarrowText(alarm.text);
  ns1__SmsAlarm serviceAlarm;
  serviceAlarm.Guid = &guid;
  serviceAlarm.ProjectId = &projectId;
  serviceAlarm.Phones = &phones;
  serviceAlarm.Text = &text;
  serviceAlarm.AlarmType = ns1__SmsAlarmType__Ordinar;
  // timeToSend is already seconds since the epoch in UTC, so it passes through unchanged as a
  // time_t.
  serviceAlarm.TimeToSend = static_cast<std::time_t>(alarm.timeToSend);
  _ns1__Send request;
  request.alarm = &serviceAlarm;
  ServiceAnswer<_ns1__SendResponse> response;

  // The returned number alone is not enough: ServiceCallError also weighs the envelope version and
  // whether the response element was read.
  const int returned = proxy->Send(&request, response);
  const ServiceCallResult result =
      ResultOf(ServiceCallError(*proxy, returned, response.ReadError()));
  if (!result.ok) {
    throw SmsManException(SmsManException::kSendFailed, result.message, result.soapError);
  }
}

void SmsManager::DeleteAlarm(const SmsAlarmRecord& alarm) {
  const std::shared_ptr<SmsWebServiceSoapProxy> proxy = CreateServiceProxy();

  // Delete sends only the key fields; Phones and Text stay as the default-built alarm has them and
  // TimeToSend is 0.
  std::string guid = NarrowText(alarm.guid);
  std::string projectId = NarrowText(alarm.projectId);
  ns1__SmsAlarm serviceAlarm;
  serviceAlarm.Guid = &guid;
  serviceAlarm.ProjectId = &projectId;
  serviceAlarm.AlarmType = ns1__SmsAlarmType__Ordinar;
  serviceAlarm.TimeToSend = 0;
  _ns1__Delete request;
  request.alarm = &serviceAlarm;
  ServiceAnswer<_ns1__DeleteResponse> response;

  const int returned = proxy->Delete(&request, response);
  const ServiceCallResult result =
      ResultOf(ServiceCallError(*proxy, returned, response.ReadError()));
  if (!result.ok) {
    throw SmsManException(SmsManException::kDeleteFailed, result.message, result.soapError);
  }
}

std::list<SmsAlarmInfo> SmsManager::ListAlarmsByProject(const std::wstring& projectId) {
  const std::shared_ptr<SmsWebServiceSoapProxy> proxy = CreateServiceProxy();

  std::string serviceProjectId = NarrowText(projectId);
  _ns1__GetAlarmsByProject request;
  request.projectId = &serviceProjectId;
  ServiceAnswer<_ns1__GetAlarmsByProjectResponse> response;

  const int returned = proxy->GetAlarmsByProject(&request, response);
  const int soapError = ServiceCallError(*proxy, returned, response.ReadError());
  // The result pointer belongs to response, which lives until ListResult has copied the alarms
  // out.
  ServiceCallResult result = ListResult(soapError, response.GetAlarmsByProjectResult);
  if (!result.ok) {
    throw SmsManException(SmsManException::kListFailed, result.message, result.soapError);
  }
  return result.alarms;
}

std::list<SmsAlarmInfo> SmsManager::ListAlarmsByGuid(const std::wstring& guid) {
  const std::shared_ptr<SmsWebServiceSoapProxy> proxy = CreateServiceProxy();

  std::string serviceGuid = NarrowText(guid);
  _ns1__GetAlarmsByGuid request;
  request.guid = &serviceGuid;
  ServiceAnswer<_ns1__GetAlarmsByGuidResponse> response;

  const int returned = proxy->GetAlarmsByGuid(&request, response);
  const int soapError = ServiceCallError(*proxy, returned, response.ReadError());
  ServiceCallResult result = ListResult(soapError, response.GetAlarmsByGuidResult);
  if (!result.ok) {
    throw SmsManException(SmsManException::kListFailed, result.message, result.soapError);
  }
  return result.alarms;
}

}  // namespace CorvantiPellora::Textwire

// One static manager for the process, built on the first call; every caller gets the same object,
// which holds no state of its own.
extern "C" CP_EXPORT CorvantiPellora::Textwire::ISmsManager* GetSmsManager() {
  static CorvantiPellora::Textwire::SmsManager manager;
  return &manager;
}

extern "C" CP_EXPORT void EndSmsCalls() { CorvantiPellora::Textwire::EndServiceCalls(); }
