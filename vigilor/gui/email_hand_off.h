#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "postvane/email_message.h"
#include "vigilor/fired_alarm.h"

namespace CorvantiPellora::Tocsinet::Gui {

// email_settings.xml in the folder of alarms_settings.xml.
std::filesystem::path EmailSettingsBeside(const std::filesystem::path& alarmsSettingsFile);

// The message an alarm's popup hands to Postvane, or none: none unless the alarm is
// mailed (type 1, e-mail, or 3, e-mail and SMS), and none when emailSettingsFile
// leaves the sending to another program (via_vigilor false). A missing, unreadable
// or malformed file keeps the defaults, which send. The recipients are the alarm's
// e-mail recipients only, in order, never its phone numbers.
std::optional<Postvane::EmailMessage> BuildAlarmEmail(const FiredAlarm& alarm,
                                                      const std::filesystem::path& emailSettingsFile);

// Sends the messages handed to it on a thread of its own, one after another in the
// order they were posted, so an SMTP exchange never holds up the caller. Nothing a
// send throws escapes: the message is dropped, as the popup shows all the same.
// Post, Wait and the destructor may be called from any thread but the sender's.
class AlarmEmailQueue {
 public:
  using Sender = std::function<void(const Postvane::EmailMessage& message)>;

  explicit AlarmEmailQueue(Sender send);
  AlarmEmailQueue(const AlarmEmailQueue&) = delete;
  AlarmEmailQueue& operator=(const AlarmEmailQueue&) = delete;
  // Sends what is still queued, then ends the thread.
  ~AlarmEmailQueue();

  void Post(Postvane::EmailMessage message);
  // Blocks until every message posted so far has been sent or dropped.
  void Wait();

 private:
  void Run();

  Sender send_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Postvane::EmailMessage> queue_;
  bool sending_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
