#include "vigilor/alarm_delivery.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include "vigilor/alarm_time_window.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {

AlarmDelivery::AlarmDelivery(AlarmDeliveryServices services) : services_(std::move(services)) {
  if (!services_.sendMail || !services_.smsPass) {
    throw std::invalid_argument("AlarmDelivery needs a mail sender and an SMS pass");
  }
  mails_ = std::make_unique<AlarmEmailQueue>(services_.sendMail, [this](const AlarmMail& mail, const std::string& reason) {
    Report(NotSentLine(mail, reason));
  });
  sms_ = std::make_unique<SmsWorkers>(smsLock_, services_.smsPass);
}

AlarmDelivery::~AlarmDelivery() {
  // The queue's thread reports through this object: it ends first.
  mails_.reset();
  sms_.reset();
}

void AlarmDelivery::Report(const std::string& line) {
  if (services_.report) {
    services_.report(line);
    return;
  }
  // One write per line, so lines of two threads never mix.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void AlarmDelivery::Refresh() {
  if (finished_) return;
  CTocsinetApp& app = CTocsinetApp::Current();
  AlarmsManager& engine = *app.GetAlarmsManager();
  std::int64_t start = 0;
  std::int64_t end = 0;
  AlarmTimeWindow(app.GetSettings(), app.Now(), start, end);
  FiredAlarmList due;
  for (const std::filesystem::path& path : engine.GetFiles()) {
    FiredAlarmList alarms;
    engine.CollectAlarmsInWindow(path, start, end, alarms);
    for (FiredAlarm& alarm : alarms) {
      if (IsMailedAlarm(alarm.type) && !engine.IsIgnored(alarm.id)) due.push_back(std::move(alarm));
    }
  }
  Deliver(due);
}

void AlarmDelivery::Deliver(const FiredAlarmList& due) {
  if (finished_) return;
  std::vector<const FiredAlarm*> fresh;
  std::set<std::pair<AlarmId_t, std::int64_t>> stillDue;
  for (const FiredAlarm& alarm : due) {
    if (!IsMailedAlarm(alarm.type)) continue;
    std::pair<AlarmId_t, std::int64_t> key{alarm.id, alarm.time};
    if (mailed_.count(key) == 0) fresh.push_back(&alarm);
    stillDue.insert(std::move(key));
  }
  // The alarms no longer due are forgotten: falling due again mails again.
  mailed_.swap(stillDue);
  std::stable_sort(fresh.begin(), fresh.end(), [](const FiredAlarm* left, const FiredAlarm* right) {
    if (left->time != right->time) return left->time < right->time;
    return left->id < right->id;
  });
  for (const FiredAlarm* alarm : fresh) {
    try {
      std::optional<Postvane::EmailMessage> message = BuildAlarmEmail(*alarm, services_.emailSettingsFile);
      if (message) mails_->Post({alarm->name, std::move(*message)});
    } catch (const std::exception& error) {
      Report(NotSentLine({alarm->name, {}}, error.what()));
    }
  }
}

void AlarmDelivery::StartSmsPass() {
  if (!finished_) sms_->Start();
}

bool AlarmDelivery::Finish(std::chrono::milliseconds mailLimit, std::chrono::milliseconds smsLimit) {
  if (finished_) return true;
  finished_ = true;
  const auto now = std::chrono::steady_clock::now();
  // The SMS pass is asked to stop first, so that it ends while the mail is waited for.
  const auto smsDeadline = now + smsLimit;
  sms_->RequestStop();
  for (const AlarmMail& mail : mails_->Finish(now + mailLimit)) {
    Report(NotSentLine(mail, "the program ended before it went out"));
  }
  bool ended = !mails_->Abandoned();
  if (!sms_->Stop(smsDeadline)) ended = false;
  return ended;
}

void AlarmDelivery::WaitForEmails() { mails_->Wait(); }

void AlarmDelivery::WaitForSmsPasses() { sms_->WaitIdle(); }

}  // namespace CorvantiPellora::Tocsinet
