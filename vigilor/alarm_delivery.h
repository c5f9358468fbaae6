#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
  // Sends one message through Postvane; a failure throws (EmailManException, whose
  // lasting says whether a try again may mend it).
  AlarmEmailQueue::Sender sendMail;
  // email_settings.xml as Vigilor reads it (via_vigilor), read again for every try;
  // the path is fixed for the run: the folder look-up behind it may create folders
  // and is done once, by the caller.
  std::filesystem::path emailSettingsFile;
  // One SMS pass over the watched documents (SyncWatchedDocuments).
  SmsWorkers::Pass smsPass;
  // The list of the e-mail alarms mailed (MailedAlarmsFile), read at construction,
  // compacted at the first refresh and added to after each mail; none is kept when
  // empty.
  std::filesystem::path mailedAlarmsFile;
  // Where a line about a mail that did not go out (or about the list) is said;
  // standard error when empty. Called from the mail thread, from Refresh, Deliver,
  // Finish and the constructor; after a Finish that left a send running, still from
  // that send's thread, so it must hold what it uses.
  std::function<void(const std::string& line)> report;
  // The wait before the first try again of a mail that failed for a reason that may
  // pass; each later wait doubles, up to kLongestRetry. Tests shorten it.
  std::chrono::milliseconds firstRetry = std::chrono::seconds(30);
  // The clock of those waits; std::chrono::steady_clock::now when empty.
  std::function<std::chrono::steady_clock::time_point()> steadyClock;
};

// The alarm program's deliveries, beside the engine and apart from the windows: the
// e-mail of every mailed alarm once when it falls due, and the SMS passes that keep
// the SMS service in step with the documents.
//
// Each refresh hands over the due alarms: those whose time has come (the window may
// show alarms days ahead; none of them is mailed before its time) and that are not
// before the window's start. Every mailed alarm among them that is not listed as
// mailed is mailed, in the order in which the alarms fall due (alarm time, then
// identity), whatever the popups can show. Ignored alarms are not mailed.
//
// A mail that failed for a reason that may pass (no connection, a time-out, a 4xx
// reply, a connection cut) is tried again at the refreshes after firstRetry, then
// after twice that, and so on up to kLongestRetry, for as long as its alarm is due;
// each try builds the message again from email_settings.xml. Its first failure says
// that it is tried again; giving up (the alarm no longer due, the program ending)
// and a late success are said once each, the tries between them never. A refusal
// that will not pass (every recipient refused with 5xx, the login refused, settings
// that are not valid) is said and not tried again in the run.
//
// The list of mailed alarms rules, across runs as within one: each mail that went
// out (the server took it for at least one recipient) is listed at once, and a
// listed alarm is not mailed again for that alarm time. An entry goes only when its
// document was read and no longer holds the alarm at that time (the alarm is gone
// or at another time), or when its time is more than a day behind the window's
// start (itself at least ten minutes behind the clock, so a step of the clock or
// of the time zone mails nothing twice). A document that leaves the watch list
// keeps its entries, so adding it again mails nothing again. A mail that failed is
// not listed, so a later start tries it again.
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
  // The longest wait between two tries of one mail.
  static constexpr std::chrono::minutes kLongestRetry{5};
  // How far behind the window's start an entry of the list is kept.
  static constexpr std::int64_t kEntryKeptSeconds = 86400;

  // Throws std::invalid_argument when sendMail or smsPass is missing.
  explicit AlarmDelivery(AlarmDeliveryServices services);
  AlarmDelivery(const AlarmDelivery&) = delete;
  AlarmDelivery& operator=(const AlarmDelivery&) = delete;
  // Without Finish: sends what is queued and waits for the SMS pass, unbounded.
  ~AlarmDelivery();

  // Collects the due alarms of every watched document from the live CTocsinetApp
  // (its engine, settings and clock), with what each document read since the last
  // refresh holds of the listed alarms, and Deliver's them. Needs a live
  // CTocsinetApp.
  void Refresh();
  // The due alarms of one refresh (the whole set, in any order): now is the clock
  // (local wall-clock seconds, as documents keep times) and windowStart the time
  // window's start; an alarm later than now is not due, whatever the list says.
  // documentsRead holds, for each document read since the last call (by engine key),
  // the alarms it holds (identity and time) at least over the times of the entries
  // listed for it; the entries it does not hold go, but for those of alarms in due
  // (a mail may list one after the document's alarms were collected).
  void Deliver(const FiredAlarmList& due, std::int64_t now, std::int64_t windowStart,
               const std::map<std::wstring, MailedAlarmsFile::Entries>& documentsRead = {});
  // An engine event: one SMS pass, unless one waits already.
  void StartSmsPass();

  // The program ends: no more mail or passes. Says that the mails waiting for a try
  // again are given up, then waits mailLimit at most, in all, for the mails still to
  // go and says on standard error (report) what became of those it did not see go:
  // "not sent" for the mails never tried, and for the one whose exchange was still
  // running that it may still go out (its thread goes on; when the mail goes out it
  // is listed as mailed, and when it fails that is said). Drops a waiting SMS pass
  // and waits smsLimit at most for a running one. True when every thread ended;
  // false when one was left running, whose library must then stay loaded until the
  // process ends (end it without unloading).
  bool Finish(std::chrono::milliseconds mailLimit = kMailAtExit,
              std::chrono::milliseconds smsLimit = kSmsPassAtExit);

  // For tests: blocks until the mails so far are sent (and listed) or failed / no
  // pass is left.
  void WaitForEmails();
  void WaitForSmsPasses();
  SmsWorkers& SmsPasses() { return *sms_; }
  // For tests: the entries listed now.
  MailedAlarmsFile::Entries Listed();

 private:
  // Shared with the mail thread, which may outlive this object after Finish.
  struct MailedAlarms;

  void Report(const std::string& line);
  std::chrono::steady_clock::time_point SteadyNow() const;

  AlarmDeliveryServices services_;
  std::recursive_mutex smsLock_;
  std::shared_ptr<MailedAlarms> mailed_;
  std::unique_ptr<AlarmEmailQueue> mails_;
  std::unique_ptr<SmsWorkers> sms_;
  // The engine's read of each document whose entries were last checked.
  std::map<std::wstring, std::uint64_t> documentReads_;
  // The clock at the last age test of the entries.
  std::optional<std::int64_t> lastAgeCheck_;
  bool firstRoundDone_ = false;
  bool finished_ = false;
};

}  // namespace CorvantiPellora::Tocsinet
