/*
 * Decides which fired alarms get an e-mail, then sends those messages one at a time on a worker
 * thread. Post appends to a queue under lock_; Run takes each message out, drops the lock while it
 * is sent, and sets sending_ so that Wait sees a message in flight. A condition variable wakes the
 * worker, Wait and the destructor.
 */
#include "vigilor/gui/email_hand_off.h"

#include "postvane/settings/email_settings_ctx.h"
#include "postvane/settings/settings_files.h"

namespace CorvantiPellora::Tocsinet::Gui {

std::filesystem::path EmailSettingsBeside(const std::filesystem::path& alarmsSettingsFile) {
  // Example: /x/alarms_settings.xml gives /x/email_settings.xml.
  return alarmsSettingsFile.parent_path() / "email_settings.xml";
}

std::optional<Postvane::EmailMessage> BuildAlarmEmail(const FiredAlarm& alarm,
                                                      const std::filesystem::path& emailSettingsFile) {
  // The settings file is read only for types that are mailed.
  if (alarm.type != 1 && alarm.type != 3) return std::nullopt;
  Postvane::EmailSettingsCtx settings;
  // What could not be read keeps its default; via_vigilor's is to send.
  Postvane::LoadSettingsFile(emailSettingsFile, settings);
  if (!settings.via_vigilor) return std::nullopt;

  Postvane::EmailMessage message;
  for (const auto& [name, address] : alarm.email_recipients) {
    message.recipients.push_back({name, address});
  }
  message.subject = alarm.subject;
  message.body = alarm.body;
  return message;
}

// thread_ is declared last, so every member that Run uses is built before the thread starts.
AlarmEmailQueue::AlarmEmailQueue(Sender send) : send_(std::move(send)), thread_([this] { Run(); }) {}

AlarmEmailQueue::~AlarmEmailQueue() {
  {
    std::lock_guard guard(lock_);
    // The flag is set under the lock so the worker cannot miss it between checking its predicate
    // and waiting.
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void AlarmEmailQueue::Post(Postvane::EmailMessage message) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(message));
  }
  changed_.notify_all();
}

void AlarmEmailQueue::Wait() {
  std::unique_lock guard(lock_);
  // Both conditions are needed: an empty queue alone would let Wait return while the last message
  // is still being sent.
  changed_.wait(guard, [this] { return queue_.empty() && !sending_; });
}

void AlarmEmailQueue::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return ending_ || !queue_.empty(); });
    // The worker stops only when ending_ is set and the queue is empty, so the messages still
    // queued are sent before the destructor's join returns.
    if (queue_.empty()) return;
    Postvane::EmailMessage message = std::move(queue_.front());
    queue_.pop_front();
    sending_ = true;
    // The lock is released during the send, so Post and Wait do not block behind the SMTP
    // exchange.
    guard.unlock();
    try {
      send_(message);
    } catch (...) {
      // EmailManException and anything else: the message is dropped, untried again.
    }
    guard.lock();
    sending_ = false;
    // Wakes Wait, which checks whether the queue has drained.
    changed_.notify_all();
  }
}

}  // namespace CorvantiPellora::Tocsinet::Gui
