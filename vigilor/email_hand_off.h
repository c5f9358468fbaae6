#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "postvane/email_message.h"
#include "vigilor/alarm_id.h"
#include "vigilor/fired_alarm.h"

namespace CorvantiPellora::Tocsinet {

// email_settings.xml in the folder of alarms_settings.xml.
std::filesystem::path EmailSettingsBeside(const std::filesystem::path& alarmsSettingsFile);

// The message of a due alarm for Postvane, or none: none unless the alarm is mailed
// (AlarmKind::kEmail or kEmailAndSms), and none when emailSettingsFile leaves the
// sending to another program (via_vigilor false). A missing, unreadable or
// malformed file keeps the defaults, which send. The recipients are the alarm's
// e-mail recipients only, in order, never its phone numbers. The label is
// `alarm "<name>"`, as Vigilor's own lines name the alarm.
std::optional<Postvane::EmailMessage> BuildAlarmEmail(const FiredAlarm& alarm,
                                                      const std::filesystem::path& emailSettingsFile);

// A message with the alarm it tells of, for what is said when it is not sent, and
// the alarm time it is mailed for, for the list of mailed alarms.
struct AlarmMail {
  std::wstring alarm;
  Postvane::EmailMessage message;
  AlarmId_t id;
  std::int64_t time = 0;
  // 1 for the first try of this alarm's mail, 2 for the first try again, and so on.
  int attempt = 1;
};

// How a send failed: whether a later try may send the mail.
enum class MailFailure {
  // No connection, a time-out, a 4xx reply, a connection cut, anything unknown.
  kMayPass,
  // Every recipient refused with 5xx, the login refused, settings that are not valid.
  kLasting,
};

// "vigilor: alarm "<alarm>": the mail to <n> recipient(s) was not sent: <reason>", the
// line said on standard error for a mail that did not go out. The reason is the
// sender's text; no password passes through here.
std::string NotSentLine(const AlarmMail& mail, const std::string& reason);

// "vigilor: alarm "<alarm>": the mail to <n> recipient(s) was sent at try <attempt>",
// for a mail that went out after tries that failed.
std::string SentAtTryLine(const AlarmMail& mail);

// "vigilor: alarm "<alarm>": the mail to <n> recipient(s) was still being sent when the
// program ended; it may still go out", for a mail whose exchange the end did not wait
// for: it was neither refused nor known to have arrived.
std::string StillSendingLine(const AlarmMail& mail);

// Sends the mails handed to it on a thread of its own, one after another in the
// order they were posted, so an SMTP exchange never holds up the caller. A send that
// returns is reported to sent, one that throws to failed with the reason and its
// kind (on the sender's thread); the queue itself never tries a mail again (its
// caller may post it again), and nothing escapes the thread.
//
// Post, Wait, Finish and the destructor belong to one thread (any but the sender's).
class AlarmEmailQueue {
 public:
  using Sender = std::function<void(const Postvane::EmailMessage& message)>;
  using Sent = std::function<void(const AlarmMail& mail)>;
  using Failed = std::function<void(const AlarmMail& mail, const std::string& reason, MailFailure kind)>;

  // What Finish did not see go out.
  struct Unfinished {
    // The mail whose exchange was still running; it ends on its own and is still
    // reported to sent or failed when it does (see Finish).
    std::optional<AlarmMail> sending;
    // The mails never tried, in the order posted.
    std::vector<AlarmMail> queued;
  };

  // sent and failed may be empty.
  AlarmEmailQueue(Sender send, Failed failed, Sent sent = {});
  AlarmEmailQueue(const AlarmEmailQueue&) = delete;
  AlarmEmailQueue& operator=(const AlarmEmailQueue&) = delete;
  // Without a Finish before: sends what is still queued, then ends the thread.
  ~AlarmEmailQueue();

  // Dropped after Finish.
  void Post(AlarmMail mail);
  // Blocks until every mail posted so far has been sent or has failed.
  void Wait();
  // Takes no more mail and waits until deadline at most for what was posted; the
  // mails not yet tried never are. A send still running is left to end on its own:
  // its thread no longer touches this object but still calls sent or failed, so
  // those and the sender must hold what they use and stay callable until the
  // process ends (see Abandoned).
  Unfinished Finish(std::chrono::steady_clock::time_point deadline);
  // Whether Finish left a send running.
  bool Abandoned() const { return abandoned_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool finished_ = false;
  bool abandoned_ = false;
};

}  // namespace CorvantiPellora::Tocsinet
