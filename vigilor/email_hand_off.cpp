/*
 * Turns fired alarms into Postvane messages, words the standard-error lines about their fate, and
 * runs AlarmEmailQueue, which sends posted mails one at a time on its own thread. The queue object
 * and its thread share a State under one mutex: Post appends to the deque, Run moves the front
 * into sending, drops the lock for the send, reports the outcome, then clears sending and
 * notifies. Wait and Finish wait for an empty deque with nothing sending. Finish may take the
 * running mail out of sending, and Run reads that as given up and ends.
 */
#include "vigilor/email_hand_off.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/text_conversion.h"
#include "postvane/settings/email_man_exception.h"
#include "postvane/settings/email_settings_ctx.h"
#include "postvane/settings/settings_files.h"

namespace CorvantiPellora::Tocsinet {

std::filesystem::path EmailSettingsBeside(const std::filesystem::path& alarmsSettingsFile) {
  return alarmsSettingsFile.parent_path() / "email_settings.xml";
}

std::optional<Postvane::EmailMessage> BuildAlarmEmail(const FiredAlarm& alarm,
                                                      const std::filesystem::path& emailSettingsFile) {
  if (!IsMailedAlarm(alarm.type)) return std::nullopt;
  Postvane::EmailSettingsCtx settings;
  // What could not be read keeps its default; via_vigilor's is to send.
  Postvane::LoadSettingsFile(emailSettingsFile, settings);
  // The settings file is read only after the kind check, so an alarm that is not mailed never
  // touches it.
  if (!settings.via_vigilor) return std::nullopt;

  Postvane::EmailMessage message;
  for (const auto& [name, address] : alarm.email_recipients) {
    message.recipients.push_back({name, address});
  }
  message.subject = alarm.subject;
  message.body = alarm.body;
  message.label = L"alarm \"" + alarm.name + L"\"";
  return message;
}

namespace {

std::string MailOfAlarm(const AlarmMail& mail) {
  const std::size_t count = mail.message.recipients.size();
  // For example, alarm Review with two recipients gives: vigilor: alarm "Review": the mail to 2
  // recipients
  return "vigilor: alarm \"" + CPCommon::WideToUtf8(mail.alarm) + "\": the mail to " + std::to_string(count) +
         (count == 1 ? " recipient" : " recipients");
}

}  // namespace

std::string NotSentLine(const AlarmMail& mail, const std::string& reason) {
  return MailOfAlarm(mail) + " was not sent: " + reason;
}

std::string SentAtTryLine(const AlarmMail& mail) {
  return MailOfAlarm(mail) + " was sent at try " + std::to_string(mail.attempt);
}

std::string StillSendingLine(const AlarmMail& mail) {
  return MailOfAlarm(mail) + " was still being sent when the program ended; it may still go out";
}

// Shared with the sender's thread, which may outlive the queue after Finish.
struct AlarmEmailQueue::State {
  Sender send;
  Failed failed;
  Sent sent;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<AlarmMail> queue;
  std::optional<AlarmMail> sending;
  bool ending = false;
  bool closed = false;
  std::thread thread;

  static void Run(const std::shared_ptr<State>& state);
};

namespace {

// Rethrows the captured failure to sort it; only an EmailManException marked lasting yields
// kLasting, and every other exception, known or not, leaves kMayPass.
std::string Reason(const std::exception_ptr& failure, MailFailure& kind) {
  kind = MailFailure::kMayPass;
  try {
    std::rethrow_exception(failure);
  } catch (const Postvane::EmailManException& error) {
    if (error.lasting) kind = MailFailure::kLasting;
    return error.message.empty() ? std::string("the mail library gave no reason")
                                 : CPCommon::WideToUtf8(error.message);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown failure";
  }
}

}  // namespace

void AlarmEmailQueue::State::Run(const std::shared_ptr<State>& state) {
  std::unique_lock guard(state->lock);
  for (;;) {
    // Wakes for new mail or for the end; when ending with mail still queued it goes on sending, so
    // the destructor's join drains the queue first.
    state->changed.wait(guard, [&] { return state->ending || !state->queue.empty(); });
    if (state->queue.empty()) return;
    state->sending = std::move(state->queue.front());
    state->queue.pop_front();
    // A copy, because Finish may move sending out while the lock is released.
    const AlarmMail mail = *state->sending;
    guard.unlock();
    std::exception_ptr failure;
    try {
      state->send(mail.message);
    } catch (...) {
      failure = std::current_exception();
    }
    // Told before the queue sees the mail done, so that Wait covers it; a queue that
    // gave up on this mail has said only that it may still go out, so the outcome is
    // told all the same.
    try {
      if (failure && state->failed) {
        MailFailure kind = MailFailure::kMayPass;
        const std::string reason = Reason(failure, kind);
        state->failed(mail, reason, kind);
      }
      if (!failure && state->sent) state->sent(mail);
    } catch (...) {
    }
    guard.lock();
    // An empty sending here means Finish took the mail and detached this thread, so the loop
    // stops; the state stays alive through the shared_ptr this thread holds.
    const bool givenUp = !state->sending;
    state->sending.reset();
    state->changed.notify_all();
    if (givenUp) return;
  }
}

AlarmEmailQueue::AlarmEmailQueue(Sender send, Failed failed, Sent sent) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
  state_->failed = std::move(failed);
  state_->sent = std::move(sent);
  // The lambda holds its own shared_ptr, so State outlives this object when Finish detaches the
  // thread.
  state_->thread = std::thread([state = state_] { State::Run(state); });
}

AlarmEmailQueue::~AlarmEmailQueue() {
  // After Finish the thread is already joined or detached, and joining it again would throw.
  if (finished_) return;
  {
    std::lock_guard guard(state_->lock);
    state_->ending = true;
  }
  state_->changed.notify_all();
  state_->thread.join();
}

void AlarmEmailQueue::Post(AlarmMail mail) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return;
    state_->queue.push_back(std::move(mail));
  }
  state_->changed.notify_all();
}

void AlarmEmailQueue::Wait() {
  std::unique_lock guard(state_->lock);
  state_->changed.wait(guard, [this] { return state_->queue.empty() && !state_->sending; });
}

AlarmEmailQueue::Unfinished AlarmEmailQueue::Finish(std::chrono::steady_clock::time_point deadline) {
  Unfinished unfinished;
  if (finished_) return unfinished;
  finished_ = true;
  std::unique_lock guard(state_->lock);
  state_->closed = true;
  // Closed before the wait so no Post adds mail meanwhile; the wait ends early once the deque is
  // empty and nothing is sending.
  state_->changed.wait_until(guard, deadline, [this] { return state_->queue.empty() && !state_->sending; });
  abandoned_ = state_->sending.has_value();
  if (abandoned_) {
    unfinished.sending = std::move(state_->sending);
    state_->sending.reset();
  }
  for (AlarmMail& mail : state_->queue) unfinished.queued.push_back(std::move(mail));
  state_->queue.clear();
  // Set only after the deque is emptied, so Run returns at its next check instead of trying a
  // queued mail.
  state_->ending = true;
  guard.unlock();
  state_->changed.notify_all();
  if (abandoned_) {
    // Blocked in the exchange until the sender's own limit; it ends by itself and
    // holds the state it needs.
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
  return unfinished;
}

}  // namespace CorvantiPellora::Tocsinet
