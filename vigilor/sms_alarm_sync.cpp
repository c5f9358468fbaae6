#include "vigilor/sms_alarm_sync.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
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

// What a failed call did, in words, and what the SOAP runtime's error number (its
// stdsoap2.h) says of it. Built of the two numbers only: the proxy's address and
// password never reach the text.
std::string FailureReason(const SmsManException& error) {
  std::string operation = "a call to the service";
  if (error.code == SmsManException::kSendFailed) operation = "sending an SMS alarm";
  if (error.code == SmsManException::kDeleteFailed) operation = "deleting an SMS alarm";
  if (error.code == SmsManException::kListFailed) operation = "listing the SMS alarms of a project";
  const int number = error.soapError;
  std::string what = "the call failed";
  if (number == 28) {
    what = "no connection to the service or its proxy";
  } else if (number == -1) {
    what = "the connection ended before the answer";
  } else if (number >= 100 && number < 600) {
    what = "the answer was HTTP status " + std::to_string(number);
  } else if (number == 0) {
    what = "the answer lacked its result";
  } else if (number == 1 || number == 2 || number == 12) {
    what = "the service answered with a fault";
  }
  return operation + " failed: " + what + " (SOAP error " + std::to_string(number) + ")";
}

void SayOnStandardError(const std::string& line) {
  // One write per line, so that lines of other threads never cut into it.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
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

SmsAlarmSync::SmsAlarmSync(const std::wstring& moduleName, Report report)
    : report_(report ? std::move(report) : Report(&SayOnStandardError)) {
  textwire_.Load(moduleName);
  factory_ = textwire_.ResolveAs<Textwire::GetSmsManagerFunction>(Textwire::kGetSmsManagerExport);
  try {
    endCalls_ = textwire_.ResolveAs<Textwire::EndSmsCallsFunction>(Textwire::kEndSmsCallsExport);
  } catch (const std::exception&) {
    // An older library: the end waits for its call within the exit's limit.
  }
  ApplyProxySettings();
}

SmsAlarmSync::SmsAlarmSync(ManagerFactory factory, Report report)
    : factory_(std::move(factory)), report_(report ? std::move(report) : Report(&SayOnStandardError)) {
  ApplyProxySettings();
}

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
    // A proxy that the first read missed would otherwise go unused for the whole
    // run, the calls going to the service's own address.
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

void SmsAlarmSync::PassEnded(bool stopped) {
  std::lock_guard guard(componentLock_);
  const std::size_t calls = passCalls_;
  const std::string failure = std::move(passFailure_);
  passCalls_ = 0;
  passFailure_.clear();
  if (stopped || calls == 0) return;
  const bool failed = !failure.empty();
  if (failed == failing_) return;
  failing_ = failed;
  try {
    report_(failed ? "vigilor: an SMS pass failed: " + failure + "; it is tried again until the service is reached"
                   : std::string("vigilor: the SMS service is reached again"));
  } catch (...) {
    // A line that cannot be said changes nothing of the passes.
  }
}

void SmsAlarmSync::CallFailed(const SmsManException& error) {
  ++passCalls_;
  if (passFailure_.empty()) passFailure_ = FailureReason(error);
}

bool SmsAlarmSync::SyncProject(const std::wstring& projectId, const FiredAlarmList& alarms, const Stop& stop) {
  try {
    const std::list<SmsAlarmInfo> listed = Manager().ListAlarmsByProject(projectId);
    CallReached();
    const bool deleted = DeleteStaleAlarms(alarms, listed, stop);
    return SendProjectAlarms(projectId, alarms, stop) && deleted;
  } catch (const SmsManException& error) {
    // The project stays as the service holds it until the next synchronisation.
    CallFailed(error);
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
      CallReached();
    } catch (const SmsManException& error) {
      // Passed over; the next synchronisation lists it again.
      CallFailed(error);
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
    CallReached();
    return true;
  } catch (const SmsManException& error) {
    // Passed over; the next synchronisation sends it again.
    CallFailed(error);
    return false;
  }
}

}  // namespace CorvantiPellora::Tocsinet
