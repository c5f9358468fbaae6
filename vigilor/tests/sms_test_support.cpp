/*
 * Points the Textwire library at a local SMS service and builds alarm values for tests. The
 * service is made to act as the library's web proxy: its port goes into proxy_settings.xml, and
 * the manager from the library's exported factory gets the same address. The constructor writes
 * the settings, loads the library, resolves the factory and sets the proxy, in that order; the
 * destructor clears the proxy. Held and StopAndDump read back what the service holds. SmsAlarm and
 * ProjectPlaceholder build FiredAlarm values shaped like the engine's.
 */
#include "vigilor/tests/sms_test_support.h"

#include <sstream>
#include <stdexcept>

#include "common/text_conversion.h"
#include "platform/known_folders.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet::Testing {

std::string ProxySettingsText(std::map<std::string, std::string> values) {
  values.try_emplace("VERSION", "0");
  values.try_emplace("HOST", "");
  values.try_emplace("PORT", "8080");
  values.try_emplace("USER", "");
  values.try_emplace("PASSWORD", "");
  values.try_emplace("USE_PROXY", "1");
  return Substitute(Fixture("proxy_settings.xml"), values);
}

void WriteProxySettings(const std::string& text) {
  std::filesystem::create_directories(Platform::SettingsFolder());
  WriteTextFile(Platform::SettingsFolder() / "proxy_settings.xml", text);
}

SmsServiceThroughProxy::SmsServiceThroughProxy() {
  // PORT is the service's own port, so the proxy named in the file is the service itself.
  WriteProxySettings(ProxySettingsText({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(service_.Port())}}));
  textwire_.Load(L"libTextwire.so");
  // Manager dereferences what factory_ returns, so Manager must not be called before this resolve
  // has succeeded.
  factory_ = textwire_.ResolveAs<Textwire::GetSmsManagerFunction>(Textwire::kGetSmsManagerExport);
  Manager().SetProxy("127.0.0.1", service_.Port(), "", "");
}

SmsServiceThroughProxy::~SmsServiceThroughProxy() { Manager().ClearProxy(); }

// The factory is called on every use rather than once, and its result is dereferenced without a
// check.
Textwire::ISmsManager& SmsServiceThroughProxy::Manager() { return *factory_(); }

std::vector<std::string> SmsServiceThroughProxy::Held(const std::wstring& projectId) {
  std::vector<std::string> held;
  for (const Textwire::SmsAlarmInfo& alarm : Manager().ListAlarmsByProject(projectId)) {
    // One string per alarm, guid and project id converted to UTF-8 and joined by a single space.
    held.push_back(CPCommon::WideToUtf8(alarm.guid) + " " + CPCommon::WideToUtf8(alarm.projectId));
  }
  return held;
}

std::vector<std::string> SmsServiceThroughProxy::StopAndDump() {
  std::istringstream dump(service_.Stop());
  std::vector<std::string> lines;
  bool ended = false;
  for (std::string line; std::getline(dump, line);) {
    // rfind at position 0 is a prefix test; substr(6) drops the six characters of "alarm\t".
    if (line.rfind("alarm\t", 0) == 0) {
      lines.push_back(line.substr(6));
    } else if (line == "end") {
      ended = true;
    }
  }
  // A dump without its "end" line is treated as cut short and throws instead of returning a
  // partial list.
  if (!ended) {
    throw std::runtime_error("the service's dump has no end line");
  }
  return lines;
}

FiredAlarm SmsAlarm(const std::wstring& alarmId, const std::wstring& projectId, std::int64_t time,
                    const std::wstring& name, RecipientList sms) {
  FiredAlarm alarm;
  alarm.time = time;
  alarm.name = name;
  alarm.type = 2;
  alarm.id = AlarmId_t{L"/home/plan.cpd", L"{T}", alarmId, projectId};
  // Copied here before the move on the next line; swapping the two would leave recipients empty.
  alarm.recipients = sms;
  alarm.sms_recipients = std::move(sms);
  return alarm;
}

FiredAlarm ProjectPlaceholder(const std::wstring& projectId) {
  FiredAlarm placeholder;
  // Only the project id is set; every other field keeps its default.
  placeholder.id.proj_id = projectId;
  return placeholder;
}

}  // namespace CorvantiPellora::Tocsinet::Testing
