#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "common/module_handle.h"
#include "textwire/i_sms_manager.h"
#include "vigilor/fired_alarm.h"

namespace CorvantiPellora::Textwire {
class SmsManException;
}

namespace CorvantiPellora::Tocsinet {

// Styles of FormatTimeText. Date styles 1 and 2 put the date before the time, style 3
// after it; any other value leaves the date out, as any other time style leaves out
// the time.
inline constexpr int kDateStyleDayMonthYear = 1;   // "dd/mm/yyyy " first
inline constexpr int kDateStyleMonthDayYear = 2;   // "mm/dd/yyyy " first
inline constexpr int kDateStyleTrailing = 3;       // " mm/dd/yyyy" last
inline constexpr int kTimeStyle24Hour = 1;         // "hh:mm", the hour blank-padded
inline constexpr int kTimeStyle12Hour = 2;         // "hh:mm am": the hour modulo 12, so noon is 0

// The time of an SMS alarm as text: time holds local wall-clock seconds counted as
// UTC, so it is split with no zone shift. Uses the process-wide styles, which only
// SmsAlarmSync sets (date style 1 and time style 2 until it first sends).
std::wstring FormatTimeText(std::int64_t time);
// The same with the given styles; for 9:05 on 14 March 2024 styles 3 and 1 give
// " 9:05 03/14/2024".
std::wstring FormatTimeText(std::int64_t time, int dateStyle, int timeStyle);

// proxy_settings.xml is not read when it is larger than this.
inline constexpr std::size_t kMaxProxySettingsFileBytes = std::size_t{1} << 20;

// Vigilor's SMS component: binds Textwire at run time, hands it the web proxy of
// proxy_settings.xml and keeps the SMS alarms that the service holds in step with
// those of each watched document.
//
// Threads: any thread. One recursive component lock is held through a whole
// SyncDocument, and every service call is made under it. ApplyProxySettings takes
// no lock that a synchronisation holds in a call: it runs on the window thread, which must
// never wait for a service call, and Textwire takes a proxy change at any time for
// the calls that start after it. Lock order: the delivery's SMS lock before this
// one; never the engine's lock while holding it (collect the alarms first, then
// synchronise).
//
// Failures of single calls are not reported (see SyncDocument); how the passes go is,
// when it changes (see PassEnded).
class SmsAlarmSync {
 public:
  using ManagerFactory = std::function<Textwire::ISmsManager*()>;
  // Takes one line (without its line break) of PassEnded.
  using Report = std::function<void(const std::string& line)>;

  static constexpr wchar_t kTextwireModule[] = L"libTextwire.so";

  // The process's component, built on the first call. When the build throws (Textwire
  // or its factory missing: Win32Exception), the exception reaches the caller and the
  // next call builds again. Two threads may make the first call; one builds, the
  // other waits. Destroyed at process exit, which frees Textwire: no synchronisation
  // may still run then.
  static SmsAlarmSync& Instance();

  // The program ends: the service call of the process's component in progress fails
  // at once, and every later one fails before it connects, also those of a component
  // built after this (Textwire's EndSmsCalls). A running pass then ends within
  // moments instead of after the limits of its call. Builds nothing; a Textwire
  // without the export is left to its limits.
  static void EndCalls();

  // Loads moduleName (a bare file name) from the program's folder, resolves its
  // GetSmsManager and applies the proxy settings. Win32Exception when the library or
  // the export is missing. The program uses Instance(); tests build their own. The
  // lines of PassEnded go to report, standard error when it is empty.
  explicit SmsAlarmSync(const std::wstring& moduleName = kTextwireModule, Report report = {});
  // A component on a factory of its own in place of Textwire, for tests that must
  // see what the library is asked. Applies the proxy settings.
  explicit SmsAlarmSync(ManagerFactory factory, Report report = {});
  SmsAlarmSync(const SmsAlarmSync&) = delete;
  SmsAlarmSync& operator=(const SmsAlarmSync&) = delete;
  ~SmsAlarmSync();

  // proxy_settings.xml of the settings folder ("Corvanti/CorvantiPellora" in the
  // application-data folder; never created here): use_proxy true hands Textwire
  // host, port, user and password (an empty host included), false clears its proxy;
  // a call in progress keeps the proxy it started with, the next one takes these.
  // Neither is called, so Textwire keeps what it had, when the folder or the file is
  // missing, the file is larger than kMaxProxySettingsFileBytes or cannot be read
  // whole, or host or user holds a control character (they go into the request's
  // header lines). A protected password is handed on unprotected, a plain one as it
  // stands. Two reads never overlap; neither waits for a service call.
  void ApplyProxySettings();

  // The SMS alarms of one document as AlarmsManager::CollectSmsAlarms gives them:
  // alarms with an alarm id, and placeholders that carry only a project id. For each
  // project, in ascending (ordinal) order of project id: lists what the service
  // holds, deletes every listed alarm whose guid is no local alarm id (compared
  // exactly, letter case included) and sends every local alarm again, in input
  // order. A failed listing skips its project; a failed delete or send skips that
  // alarm. Only SmsManException is absorbed; anything else passes to the caller.
  // When stopRequested answers true (asked before every call to the service), the
  // synchronisation ends there. While the last read of proxy_settings.xml handed
  // Textwire nothing (see ApplyProxySettings), the file is read again first, so a
  // read that failed at the component's build is not kept for the whole run. False
  // when a call to the service failed.
  bool SyncDocument(const FiredAlarmList& alarms, const std::function<bool()>& stopRequested = {});

  // One pass (the SyncDocument calls since the last PassEnded) is over. Said, only
  // when it changes: a pass in which a call failed, after one that reached the
  // service or as the first of the component, as "vigilor: an SMS pass failed: <the
  // first failed call's reason>; it is tried again until the service is reached"
  // (the reason is made of the operation and the SOAP runtime's error number, so no
  // password or proxy address is ever in it); then the first pass whose calls all
  // reached the service as "vigilor: the SMS service is reached again". A pass that
  // made no call, or that ended by its stop request (stopped), says and changes
  // nothing.
  void PassEnded(bool stopped);

 private:
  using Stop = std::function<bool()>;
  bool SyncProject(const std::wstring& projectId, const FiredAlarmList& alarms, const Stop& stop);
  bool DeleteStaleAlarms(const FiredAlarmList& alarms, const std::list<Textwire::SmsAlarmInfo>& listed,
                         const Stop& stop);
  bool SendProjectAlarms(const std::wstring& projectId, const FiredAlarmList& alarms, const Stop& stop);
  bool SendAlarm(const FiredAlarm& alarm, const std::wstring& projectId);
  // The library hands out its manager again for every use.
  Textwire::ISmsManager& Manager();
  // True when Textwire was handed a proxy or told to use none. Under proxyLock_.
  bool ReadProxySettings();
  // A service call's outcome, for PassEnded. Under componentLock_.
  void CallReached() { ++passCalls_; }
  void CallFailed(const Textwire::SmsManException& error);

  CPCommon::ModuleHandle textwire_;
  ManagerFactory factory_;
  Textwire::EndSmsCallsFunction* endCalls_ = nullptr;
  std::recursive_mutex componentLock_;
  // Never held during a service call: the window thread takes it.
  std::mutex proxyLock_;
  bool proxyHandedOn_ = false;
  // The pass so far, and how the last one that made calls went. Under componentLock_.
  const Report report_;
  std::size_t passCalls_ = 0;
  std::string passFailure_;
  bool failing_ = false;
};

}  // namespace CorvantiPellora::Tocsinet
