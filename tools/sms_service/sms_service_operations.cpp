/*
 * Implements the generated SOAP service's operations on the one ServiceState from State(). Send
 * and Delete turn the request's optional texts into a StoredAlarm or a key, change the AlarmStore,
 * then dump it when dumpAfterChange is set. The two queries copy held alarms into answer objects
 * allocated in the soap context. Answer strings point into State().answerTexts, which main clears
 * after each request once the answer is written.
 */
#include "tools/sms_service/sms_service_operations.h"

#include "tools/sms_service/generated/server/soapSmsWebServiceSoapService.h"

namespace SmsService = CorvantiPellora::SmsService;

namespace CorvantiPellora::SmsService {

// Function-local static: made on first use and shared by main and every operation.
ServiceState& State() {
  static ServiceState state;
  return state;
}

}  // namespace CorvantiPellora::SmsService

namespace {

// A deque's emplace_back leaves earlier elements in place, so pointers handed out earlier in the
// same answer stay valid.
std::string* AnswerText(const std::string& text) {
  return &SmsService::State().answerTexts.emplace_back(text);
}

// A missing element reads as an empty string, so an alarm without a Guid is stored under the empty
// guid.
std::string TextOf(const std::string* text) {
  return text != nullptr ? *text : std::string();
}

// The answer's objects belong to the context and are freed after the answer is sent;
// its texts to the state.
ns1__ArrayOfSmsAlarm* AnswerArray(struct soap* context,
                                 const std::vector<SmsService::StoredAlarm>& alarms) {
  auto* array = soap_new_ns1__ArrayOfSmsAlarm(context);
  for (const SmsService::StoredAlarm& held : alarms) {
    auto* alarm = soap_new_ns1__SmsAlarm(context);
    alarm->Guid = AnswerText(held.guid);
    alarm->ProjectId = AnswerText(held.projectId);
    alarm->Phones = AnswerText(held.phones);
    alarm->Text = AnswerText(held.text);
    // Casts back the int that Send stored from the generated enumeration.
    alarm->AlarmType = static_cast<ns1__SmsAlarmType>(held.alarmType);
    alarm->TimeToSend = held.timeToSend;
    array->SmsAlarm.push_back(alarm);
  }
  return array;
}

void DumpIfAsked() {
  if (SmsService::State().dumpAfterChange != nullptr) {
    SmsService::State().alarms.Dump(*SmsService::State().dumpAfterChange);
  }
}

}  // namespace

int SmsWebServiceSoapService::HelloWorld(_ns1__HelloWorld*, _ns1__HelloWorldResponse& response) {
  response.HelloWorldResult = AnswerText("Hello World");
  return SOAP_OK;
}

int SmsWebServiceSoapService::Send(_ns1__Send* request, _ns1__SendResponse& response) {
  // Answered with a sender fault; nothing is stored or dumped.
  if (request == nullptr || request->alarm == nullptr) {
    return soap_senderfault("Send without an alarm", nullptr);
  }
  const ns1__SmsAlarm& alarm = *request->alarm;
  SmsService::StoredAlarm held;
  held.guid = TextOf(alarm.Guid);
  held.projectId = TextOf(alarm.ProjectId);
  held.phones = TextOf(alarm.Phones);
  held.text = TextOf(alarm.Text);
  held.alarmType = static_cast<int>(alarm.AlarmType);
  held.timeToSend = alarm.TimeToSend;
  SmsService::State().alarms.Send(held);
  response.SendResult = 0;
  DumpIfAsked();
  return SOAP_OK;
}

int SmsWebServiceSoapService::Delete(_ns1__Delete* request, _ns1__DeleteResponse&) {
  if (request == nullptr || request->alarm == nullptr) {
    return soap_senderfault("Delete without an alarm", nullptr);
  }
  // Whether anything was removed is not reported, and the response is the same either way.
  SmsService::State().alarms.Delete(TextOf(request->alarm->Guid),
                                    TextOf(request->alarm->ProjectId));
  DumpIfAsked();
  return SOAP_OK;
}

int SmsWebServiceSoapService::GetAlarmsByProject(_ns1__GetAlarmsByProject* request,
                                                 _ns1__GetAlarmsByProjectResponse& response) {
  // A missing request or projectId queries the empty project id.
  const std::string projectId = request != nullptr ? TextOf(request->projectId) : std::string();
  // Passing this as the context ties the array's lifetime to the soap context, which main frees
  // with service.destroy().
  response.GetAlarmsByProjectResult =
      AnswerArray(this, SmsService::State().alarms.ByProject(projectId));
  return SOAP_OK;
}

int SmsWebServiceSoapService::GetAlarmsByGuid(_ns1__GetAlarmsByGuid* request,
                                              _ns1__GetAlarmsByGuidResponse& response) {
  const std::string guid = request != nullptr ? TextOf(request->guid) : std::string();
  response.GetAlarmsByGuidResult = AnswerArray(this, SmsService::State().alarms.ByGuid(guid));
  return SOAP_OK;
}
