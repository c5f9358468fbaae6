#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "postvane/email_message.h"
#include "vigilor/alarm_id.h"
#include "vigilor/email_hand_off.h"
#include "vigilor/fired_alarm.h"
#include "vigilor/sms_workers.h"

namespace CorvantiPellora::Tocsinet {

// What delivery takes from the program. sendMail and smsPass must be set.
struct AlarmDeliveryServices {
  // Sends one message through Postvane; a failure throws (EmailManException).
  AlarmEmailQueue::Sender sendMail;
  // email_settings.xml as Vigilor reads it (via_vigilor), fixed for the run: the
  // folder look-up behind it may create folders and is done once, by the caller.
  std::filesystem::path emailSettingsFile;
  // One SMS pass over the watched documents (SyncWatchedDocuments).
  SmsWorkers::Pass smsPass;
  // Where a line about a mail that did not go out is said; standard error when empty.
  // Called from the mail thread and from Finish.
  std::function<void(const std::string& line)> report;
};

// The alarm program's deliveries, beside the engine and apart from the windows: the
// e-mail of every mailed alarm once when it falls due, and the SMS passes that keep
// the SMS service in step with the documents.
//
// Each refresh hands over the due alarms; every mailed alarm among them that was not
// due at the refresh before is mailed, in the order in which the alarms fall due
// (alarm time, then identity), whatever the popups can show. An alarm stays mailed
// while it stays due; one that leaves the window (or whose time changes) and falls
// due again is mailed again. Ignored alarms are not mailed.
//
// Threads: Refresh, Deliver, StartSmsPass, Finish and the destructor belong to one
// thread (the user-interface thread); the mail and the SMS passes run on threads of
// their own.
class AlarmDelivery {
 public:
  // The longest Finish waits for mail still to be sent, in all.
  static constexpr std::chrono::seconds kMailAtExit{5};
  // The longest Finish waits for a running SMS pass: above Textwire's longest call
  // (a whole exchange), which the pass is asked to end after.
  static constexpr std::chrono::seconds kSmsPassAtExit{125};

  // Throws std::invalid_argument when sendMail or smsPass is missing.
  explicit AlarmDelivery(AlarmDeliveryServices services);
  AlarmDelivery(const AlarmDelivery&) = delete;
  AlarmDelivery& operator=(const AlarmDelivery&) = delete;
  // Without Finish: sends what is queued and waits for the SMS pass, unbounded.
  ~AlarmDelivery();

  // Collects the due alarms of every watched document from the live CTocsinetApp
  // (its engine, settings and clock) and Deliver's them. Needs a live CTocsinetApp.
  void Refresh();
  // The due alarms of one refresh (the whole set, in any order).
  void Deliver(const FiredAlarmList& due);
  // An engine event: one SMS pass, unless one waits already.
  void StartSmsPass();

  // The program ends: no more mail or passes. Waits mailLimit at most, in all, for
  // the mails still to go and says on standard error (report) which did not; drops a
  // waiting SMS pass and waits smsLimit at most for a running one. True when every
  // thread ended; false when one was left running, whose library must then stay
  // loaded until the process ends (end it without unloading).
  bool Finish(std::chrono::milliseconds mailLimit = kMailAtExit,
              std::chrono::milliseconds smsLimit = kSmsPassAtExit);

  // For tests: blocks until the mails so far are sent or failed / no pass is left.
  void WaitForEmails();
  void WaitForSmsPasses();
  SmsWorkers& SmsPasses() { return *sms_; }

 private:
  void Report(const std::string& line);

  AlarmDeliveryServices services_;
  std::recursive_mutex smsLock_;
  // Mailed alarms still due, each with the time it fell due at.
  std::set<std::pair<AlarmId_t, std::int64_t>> mailed_;
  std::unique_ptr<AlarmEmailQueue> mails_;
  std::unique_ptr<SmsWorkers> sms_;
  bool finished_ = false;
};

}  // namespace CorvantiPellora::Tocsinet
