#include "vigilor/alarm_delivery.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <stdexcept>
#include <vector>

#include "vigilor/alarm_time_window.h"
#include "vigilor/alarms_manager.h"
#include "vigilor/document_key.h"
#include "vigilor/mailed_alarms_file.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet {

struct AlarmDelivery::MailedAlarms {
  using Entry = MailedAlarmsFile::Entry;

  std::function<void(const std::string& line)> report;
  std::filesystem::path file;

  std::mutex lock;
  // Mailed alarms handed to the queue in this run and still due, each with the time
  // it fell due at.
  std::set<Entry> handedOver;
  // What the file holds: the alarms sent and still due, and those of earlier runs
  // whose time is still in the window.
  MailedAlarmsFile::Entries listed;
  std::uint64_t version = 0;

  // Writes one after another; an older snapshot never replaces a newer one.
  std::mutex writeLock;
  std::uint64_t written = 0;
  bool writeFailureSaid = false;

  void Say(const std::string& line) {
    if (report) {
      report(line);
      return;
    }
    // One write per line, so lines of two threads never mix.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  void Save() {
    if (file.empty()) return;
    MailedAlarmsFile::Entries snapshot;
    std::uint64_t snapshotVersion = 0;
    {
      std::lock_guard guard(lock);
      snapshot = listed;
      snapshotVersion = version;
    }
    std::lock_guard guard(writeLock);
    if (snapshotVersion <= written) return;
    written = snapshotVersion;
    const std::error_code error = MailedAlarmsFile::Write(file, snapshot);
    if (error && !writeFailureSaid) {
      writeFailureSaid = true;
      Say("vigilor: the list of mailed alarms " + file.string() + " cannot be written (" + error.message() +
          "); after a restart the alarms mailed since may be mailed again");
    }
  }

  // On the mail thread, once the server took the mail.
  void Sent(const AlarmMail& mail) {
    {
      std::lock_guard guard(lock);
      const Entry entry{mail.id, mail.time};
      // An alarm that stopped being due meanwhile is mailed again when it falls due.
      if (handedOver.count(entry) == 0 || !listed.insert(entry).second) return;
      ++version;
    }
    Save();
  }
};

AlarmDelivery::AlarmDelivery(AlarmDeliveryServices services) : services_(std::move(services)) {
  if (!services_.sendMail || !services_.smsPass) {
    throw std::invalid_argument("AlarmDelivery needs a mail sender and an SMS pass");
  }
  mailed_ = std::make_shared<MailedAlarms>();
  mailed_->report = services_.report;
  mailed_->file = services_.mailedAlarmsFile;
  if (!mailed_->file.empty()) {
    mailed_->listed = MailedAlarmsFile::Read(mailed_->file, [this](const std::string& line) { Report(line); });
  }
  // The callbacks hold the list, not this object: a send left running at exit still
  // lists its mail or says its failure.
  mails_ = std::make_unique<AlarmEmailQueue>(
      services_.sendMail,
      [mailed = mailed_](const AlarmMail& mail, const std::string& reason) { mailed->Say(NotSentLine(mail, reason)); },
      [mailed = mailed_](const AlarmMail& mail) { mailed->Sent(mail); });
  sms_ = std::make_unique<SmsWorkers>(smsLock_, services_.smsPass);
}

AlarmDelivery::~AlarmDelivery() {
  mails_.reset();
  sms_.reset();
}

void AlarmDelivery::Report(const std::string& line) { mailed_->Say(line); }

void AlarmDelivery::Refresh() {
  if (finished_) return;
  CTocsinetApp& app = CTocsinetApp::Current();
  AlarmsManager& engine = *app.GetAlarmsManager();
  std::int64_t start = 0;
  std::int64_t end = 0;
  AlarmTimeWindow(app.GetSettings(), app.Now(), start, end);
  FiredAlarmList due;
  std::set<std::wstring> read;
  for (const std::filesystem::path& path : engine.GetFiles()) {
    FiredAlarmList alarms;
    if (!engine.CollectAlarmsInWindow(path, start, end, alarms)) continue;
    if (std::optional<std::wstring> key = TryMakeFileKey(path)) read.insert(std::move(*key));
    for (FiredAlarm& alarm : alarms) {
      if (IsMailedAlarm(alarm.type) && !engine.IsIgnored(alarm.id)) due.push_back(std::move(alarm));
    }
  }
  Deliver(due, start, end, read);
}

void AlarmDelivery::Deliver(const FiredAlarmList& due, std::int64_t windowStart, std::int64_t windowEnd,
                            const std::set<std::wstring>& readDocuments) {
  if (finished_) return;
  std::vector<const FiredAlarm*> fresh;
  bool listChanged = false;
  {
    std::lock_guard guard(mailed_->lock);
    std::set<MailedAlarms::Entry> stillDue;
    for (const FiredAlarm& alarm : due) {
      if (!IsMailedAlarm(alarm.type)) continue;
      MailedAlarms::Entry entry{alarm.id, alarm.time};
      // Listed and not handed over: mailed by an earlier run.
      if (mailed_->handedOver.count(entry) == 0 && mailed_->listed.count(entry) == 0) fresh.push_back(&alarm);
      stillDue.insert(std::move(entry));
    }
    // Entries of an earlier run wait for their alarm while its time is in the
    // window and its document has not been read: it may be read later.
    for (auto entry = mailed_->listed.begin(); entry != mailed_->listed.end();) {
      const bool gone = stillDue.count(*entry) == 0 &&
                        (mailed_->handedOver.count(*entry) != 0 || readDocuments.count(entry->first.file_name) != 0 ||
                         entry->second < windowStart || entry->second > windowEnd);
      if (gone) {
        entry = mailed_->listed.erase(entry);
        listChanged = true;
      } else {
        ++entry;
      }
    }
    if (listChanged) ++mailed_->version;
    // The alarms no longer due are forgotten: falling due again mails again.
    mailed_->handedOver.swap(stillDue);
  }
  if (listChanged) mailed_->Save();
  std::stable_sort(fresh.begin(), fresh.end(), [](const FiredAlarm* left, const FiredAlarm* right) {
    if (left->time != right->time) return left->time < right->time;
    return left->id < right->id;
  });
  for (const FiredAlarm* alarm : fresh) {
    try {
      std::optional<Postvane::EmailMessage> message = BuildAlarmEmail(*alarm, services_.emailSettingsFile);
      if (message) mails_->Post({alarm->name, std::move(*message), alarm->id, alarm->time});
    } catch (const std::exception& error) {
      Report(NotSentLine({alarm->name, {}, alarm->id, alarm->time}, error.what()));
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
  const AlarmEmailQueue::Unfinished unfinished = mails_->Finish(now + mailLimit);
  if (unfinished.sending) Report(StillSendingLine(*unfinished.sending));
  for (const AlarmMail& mail : unfinished.queued) {
    Report(NotSentLine(mail, "the program ended before it went out"));
  }
  bool ended = !mails_->Abandoned();
  if (!sms_->Stop(smsDeadline)) ended = false;
  return ended;
}

void AlarmDelivery::WaitForEmails() { mails_->Wait(); }

void AlarmDelivery::WaitForSmsPasses() { sms_->WaitIdle(); }

}  // namespace CorvantiPellora::Tocsinet
