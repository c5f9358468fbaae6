#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "postvane/email_message.h"
#include "vigilor/alarm_id.h"
#include "vigilor/email_hand_off.h"
#include "vigilor/fired_alarm.h"
#include "vigilor/mailed_alarms_file.h"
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
  // The list of the e-mail alarms mailed (MailedAlarmsFile), read at construction and
  // written soon after each mail; none is kept when empty.
  std::filesystem::path mailedAlarmsFile;
  // Where a line about a mail that did not go out (or about the list) is said;
  // standard error when empty. Called from the mail thread, from Finish and from the
  // constructor; after a Finish that left a send running, still from that send's
  // thread, so it must hold what it uses.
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
// Across runs: each mail that went out (the server took it for at least one
// recipient) is added to the list of mailed alarms at once, and an alarm the list
// holds for its alarm time is not mailed again after a start. An entry goes when its
// alarm is not due at that time in a document that was read, or stops being due in
// this run, or when its alarm time has left the window; until then it waits for its
// document, which may not be read yet. A mail that failed is not listed, so a later
// start tries it again.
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
  // The due alarms of one refresh (the whole set, in any order), inside the time
  // window from windowStart to windowEnd, of the documents readDocuments (engine
  // keys) that were read. Without a window and documents, entries of earlier runs
  // go only when their alarms stop being due.
  void Deliver(const FiredAlarmList& due, std::int64_t windowStart = INT64_MIN, std::int64_t windowEnd = INT64_MAX,
               const std::set<std::wstring>& readDocuments = {});
  // An engine event: one SMS pass, unless one waits already.
  void StartSmsPass();

  // The program ends: no more mail or passes. Waits mailLimit at most, in all, for
  // the mails still to go and says on standard error (report) what became of those
  // it did not see go: "not sent" for the mails never tried, and for the one whose
  // exchange was still running that it may still go out (its thread goes on; when
  // the mail goes out it is listed as mailed, and when it fails that is said). Drops
  // a waiting SMS pass and waits smsLimit at most for a running one. True when every
  // thread ended; false when one was left running, whose library must then stay
  // loaded until the process ends (end it without unloading).
  bool Finish(std::chrono::milliseconds mailLimit = kMailAtExit,
              std::chrono::milliseconds smsLimit = kSmsPassAtExit);

  // For tests: blocks until the mails so far are sent (and listed) or failed / no
  // pass is left.
  void WaitForEmails();
  void WaitForSmsPasses();
  SmsWorkers& SmsPasses() { return *sms_; }

 private:
  // Shared with the mail thread, which may outlive this object after Finish.
  struct MailedAlarms;

  void Report(const std::string& line);

  AlarmDeliveryServices services_;
  std::recursive_mutex smsLock_;
  std::shared_ptr<MailedAlarms> mailed_;
  std::unique_ptr<AlarmEmailQueue> mails_;
  std::unique_ptr<SmsWorkers> sms_;
  bool finished_ = false;
};

}  // namespace CorvantiPellora::Tocsinet
