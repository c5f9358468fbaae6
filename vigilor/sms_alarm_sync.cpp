#include "vigilor/sms_alarm_sync.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>


#include "common/proxy_settings_ctx.h"
#include "common/settings_iarchive.h"
#include "common/text_conversion.h"
#include "common/time_conversion.h"
#include "platform/data_protection.h"
#include "platform/known_folders.h"
#include "textwire/sms_man_exception.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Textwire::SmsAlarmInfo;
using Textwire::SmsAlarmRecord;
using Textwire::SmsManException;

// Written only under a component lock; atomic so that a FormatTimeText elsewhere
// never races with a send.
std::atomic<int> processDateStyle{kDateStyleDayMonthYear};
std::atomic<int> processTimeStyle{kTimeStyle12Hour};

// Leaving the archive's scope by an exception makes Boost's reader skip the check of
// the closing root tag in its destructor, where a failure would end the process.
struct ArchiveAbandoned {};

// The whole file when it is a regular file of at most limit bytes.
// Only the sound part of the text reaches the archive library (see ReadSettingsText),
// and the archive is left by an exception, so a damaged file stops the read where it
// is damaged and never ends the process.
bool ReadProxySettingsFile(const std::filesystem::path& file, CPCommon::ProxySettingsCtx& settings) {
  try {
    std::wistringstream in;
    if (!CPCommon::ReadSettingsText(file, kMaxProxySettingsFileBytes, {"proxy_settings"}, in)) {
      return false;
    }
    CPCommon::SettingsIArchive archive(in, boost::archive::no_codecvt);
    archive >> boost::serialization::make_nvp("proxy_settings", settings);
    throw ArchiveAbandoned{};
  } catch (const ArchiveAbandoned&) {
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Host and user end up in the request's header lines.
bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < 0x20 || code == 0x7F;
  });
}

std::string PlainPassword(const std::string& stored) {
  const std::wstring wide = CPCommon::Utf8ToWide(stored);
  if (!Platform::DataProtection::HasProtectedForm(wide)) {
    return stored;
  }
  return CPCommon::WideToUtf8(Platform::DataProtection().Unprotect(wide));
}

template <typename... Fields>
void AppendFormatted(std::wstring& text, const wchar_t* format, Fields... fields) {
  wchar_t piece[128];
  const int length = std::swprintf(piece, std::size(piece), format, fields...);
  if (length > 0) {
    text.append(piece, static_cast<std::size_t>(length));
  }
}

}  // namespace

std::wstring FormatTimeText(std::int64_t time) {
  return FormatTimeText(time, processDateStyle.load(), processTimeStyle.load());
}

std::wstring FormatTimeText(std::int64_t time, int dateStyle, int timeStyle) {
  CPCommon::SystemTime parts;
  CPCommon::TimeToSystemTime(time, parts);
  const int year = parts.wYear;
  const int month = parts.wMonth;
  const int day = parts.wDay;
  const int hour = parts.wHour;
  const int minute = parts.wMinute;
  std::wstring text;
  if (dateStyle == kDateStyleDayMonthYear) {
    AppendFormatted(text, L"%02d/%02d/%02d ", day, month, year);
  } else if (dateStyle == kDateStyleMonthDayYear) {
    AppendFormatted(text, L"%02d/%02d/%02d ", month, day, year);
  }
  if (timeStyle == kTimeStyle24Hour) {
    AppendFormatted(text, L"%2d:%02d", hour, minute);
  } else if (timeStyle == kTimeStyle12Hour) {
    AppendFormatted(text, L"%2d:%02d %ls", hour % 12, minute, hour < 12 ? L"am" : L"pm");
  }
  if (dateStyle == kDateStyleTrailing) {
    AppendFormatted(text, L" %02d/%02d/%02d", month, day, year);
  }
  return text;
}

namespace {

// The process's component. A plain lock rather than a once-flag: a construction that
// throws leaves the component unbuilt, and the next caller simply builds again.
struct ProcessComponent {
  std::mutex buildLock;
  std::unique_ptr<SmsAlarmSync> instance;
  bool callsEnded = false;
};

ProcessComponent& TheComponent() {
  static ProcessComponent component;
  return component;
}

}  // namespace

SmsAlarmSync& SmsAlarmSync::Instance() {
  ProcessComponent& component = TheComponent();
  std::lock_guard guard(component.buildLock);
  if (!component.instance) {
    auto built = std::make_unique<SmsAlarmSync>();
    // The end came before the first pass built it.
    if (component.callsEnded && built->endCalls_ != nullptr) built->endCalls_();
    component.instance = std::move(built);
  }
  return *component.instance;
}

void SmsAlarmSync::EndCalls() {
  ProcessComponent& component = TheComponent();
  std::lock_guard guard(component.buildLock);
  component.callsEnded = true;
  if (component.instance && component.instance->endCalls_ != nullptr) component.instance->endCalls_();
}

SmsAlarmSync::SmsAlarmSync(const std::wstring& moduleName) {
  textwire_.Load(moduleName);
  factory_ = textwire_.ResolveAs<Textwire::GetSmsManagerFunction>(Textwire::kGetSmsManagerExport);
  try {
    endCalls_ = textwire_.ResolveAs<Textwire::EndSmsCallsFunction>(Textwire::kEndSmsCallsExport);
  } catch (const std::exception&) {
    // An older library: the end waits for its call within the exit's limit.
  }
  ApplyProxySettings();
}

SmsAlarmSync::SmsAlarmSync(ManagerFactory factory) : factory_(std::move(factory)) { ApplyProxySettings(); }

SmsAlarmSync::~SmsAlarmSync() = default;

Textwire::ISmsManager& SmsAlarmSync::Manager() { return *factory_(); }

void SmsAlarmSync::ApplyProxySettings() {
  std::lock_guard guard(proxyLock_);
  // Cleared first: a read that throws counts as failed.
  proxyHandedOn_ = false;
  proxyHandedOn_ = ReadProxySettings();
}

bool SmsAlarmSync::ReadProxySettings() {
  std::error_code error;
  if (!std::filesystem::is_directory(Platform::ApplicationDataFolder(), error)) {
    return false;
  }
  const std::filesystem::path folder = Platform::SettingsFolder();
  if (!std::filesystem::is_directory(folder, error)) {
    return false;
  }
  CPCommon::ProxySettingsCtx settings;
  if (!ReadProxySettingsFile(folder / "proxy_settings.xml", settings)) {
    return false;
  }
  if (HasControlCharacter(settings.host) || HasControlCharacter(settings.user)) {
    return false;
  }
  if (settings.use_proxy) {
    Manager().SetProxy(settings.host, settings.port, settings.user, PlainPassword(settings.password));
  } else {
    Manager().ClearProxy();
  }
  return true;
}

bool SmsAlarmSync::SyncDocument(const FiredAlarmList& alarms, const std::function<bool()>& stopRequested) {
  const Stop stop = [&stopRequested] { return stopRequested && stopRequested(); };
  std::lock_guard guard(componentLock_);
  {
    // Failures of the service are silent, so a proxy that the first read missed
    // would otherwise go unused, the calls going to the service's own address.
    std::lock_guard proxyGuard(proxyLock_);
    if (!proxyHandedOn_) proxyHandedOn_ = ReadProxySettings();
  }
  std::map<std::wstring, FiredAlarmList> projects;
  for (const FiredAlarm& alarm : alarms) {
    FiredAlarmList& local = projects[alarm.id.proj_id];
    if (!alarm.id.alarm_id.empty()) {
      local.push_back(alarm);
    }
  }
  bool reached = true;
  for (const auto& [projectId, local] : projects) {
    if (stop()) return reached;
    reached = SyncProject(projectId, local, stop) && reached;
  }
  return reached;
}

bool SmsAlarmSync::SyncProject(const std::wstring& projectId, const FiredAlarmList& alarms, const Stop& stop) {
  try {
    const std::list<SmsAlarmInfo> listed = Manager().ListAlarmsByProject(projectId);
    const bool deleted = DeleteStaleAlarms(alarms, listed, stop);
    return SendProjectAlarms(projectId, alarms, stop) && deleted;
  } catch (const SmsManException&) {
    // The project stays as the service holds it until the next synchronisation.
    return false;
  }
}

bool SmsAlarmSync::DeleteStaleAlarms(const FiredAlarmList& alarms, const std::list<SmsAlarmInfo>& listed,
                                     const Stop& stop) {
  bool reached = true;
  for (const SmsAlarmInfo& held : listed) {
    const bool present = std::any_of(alarms.begin(), alarms.end(),
                                     [&held](const FiredAlarm& alarm) { return alarm.id.alarm_id == held.guid; });
    if (present) {
      continue;
    }
    if (stop()) return reached;
    SmsAlarmRecord record;
    record.guid = held.guid;
    record.projectId = held.projectId;
    try {
      Manager().DeleteAlarm(record);
    } catch (const SmsManException&) {
      // Passed over; the next synchronisation lists it again.
      reached = false;
    }
  }
  return reached;
}

bool SmsAlarmSync::SendProjectAlarms(const std::wstring& projectId, const FiredAlarmList& alarms, const Stop& stop) {
  // Ignored alarms go out like all others: ignoring only quiets the popups.
  bool reached = true;
  for (const FiredAlarm& alarm : alarms) {
    if (stop()) return reached;
    reached = SendAlarm(alarm, projectId) && reached;
  }
  return reached;
}

bool SmsAlarmSync::SendAlarm(const FiredAlarm& alarm, const std::wstring& projectId) {
  SmsAlarmRecord record;
  record.guid = alarm.id.alarm_id;
  processDateStyle = kDateStyleTrailing;
  processTimeStyle = kTimeStyle24Hour;
  record.text = alarm.name + L" - Alarm " + FormatTimeText(alarm.time);
  // The phone pairs only: an alarm of both kinds also carries e-mail addresses.
  for (const auto& [name, phone] : alarm.sms_recipients) {
    if (!phone.empty()) {
      record.phones.push_back(phone);
    }
  }
  record.timeToSend = CPCommon::LocalToUtc(alarm.time);
  record.projectId = projectId;
  try {
    Manager().SendAlarm(record);
    return true;
  } catch (const SmsManException&) {
    // Passed over; the next synchronisation sends it again.
    return false;
  }
}

}  // namespace CorvantiPellora::Tocsinet
