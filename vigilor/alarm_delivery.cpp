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
namespace {

using Clock = std::chrono::steady_clock;

// Appended parts below this many bytes never call for a full write.
constexpr std::uintmax_t kAppendedBeforeRewrite = 256 * 1024;
// The age test of the entries runs at most once in this many seconds of the clock.
constexpr std::int64_t kAgeCheckSeconds = 600;

std::string GivingUpLine(const AlarmMail& mail, const std::string& reason, const std::string& why) {
  return NotSentLine(mail, reason) + "; no more tries (" + std::to_string(mail.attempt) + " in all): " + why;
}

}  // namespace

struct AlarmDelivery::MailedAlarms {
  using Entry = MailedAlarmsFile::Entry;

  // A mail handed to the queue and not yet sent: being tried, or waiting for its
  // next try.
  struct Pending {
    AlarmMail last;  // the last try, for what is said
    bool sending = true;
    // Cleared when the alarm stops being due while a try runs.
    bool due = true;
    // Not tried again while the alarm stays due: refused for good, or not to be
    // mailed by this program.
    bool settled = false;
    Clock::time_point nextTry;
    std::chrono::milliseconds wait{0};
    std::string reason;
  };

  std::function<void(const std::string& line)> report;
  std::filesystem::path file;
  std::chrono::milliseconds firstRetry{0};
  std::function<Clock::time_point()> steadyClock;

  std::mutex lock;
  std::map<Entry, Pending> pending;
  // The alarms mailed: what the file holds, less what went since it was read.
  MailedAlarmsFile::Entries listed;
  bool finished = false;

  // Writes one after another; only the mail thread and the first refresh write.
  // Guards what follows.
  std::mutex writeLock;
  std::size_t fileParts = 0;
  std::uintmax_t fileBytes = 0;
  std::uintmax_t appendedBytes = 0;
  bool writeFailureSaid = false;
  bool tooLargeSaid = false;

  Clock::time_point Now() const { return steadyClock ? steadyClock() : Clock::now(); }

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

  void SayAll(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Say(line);
  }

  // With writeLock held: the whole list in one part, the newest entries that fit.
  void Rewrite() {
    MailedAlarmsFile::Entries snapshot;
    {
      std::lock_guard guard(lock);
      snapshot = listed;
    }
    const MailedAlarmsFile::Written written = MailedAlarmsFile::WriteNewest(file, snapshot);
    if (written.error) {
      SayWriteFailure(written.error);
      return;
    }
    fileParts = 1;
    fileBytes = written.bytes;
    appendedBytes = 0;
    if (written.leftOut != 0 && !tooLargeSaid) {
      tooLargeSaid = true;
      Say("vigilor: the list of mailed alarms " + file.string() + " is too large for " +
          std::to_string(MailedAlarmsFile::kLargestFile >> 20) + " MiB: its " + std::to_string(written.leftOut) +
          " oldest entries (alarm times up to " + std::to_string(written.newestLeftOut) +
          ") are not kept, and after a restart those alarms may be mailed again while they are due");
    }
  }

  void SayWriteFailure(const std::error_code& error) {
    if (writeFailureSaid) return;
    writeFailureSaid = true;
    Say("vigilor: the list of mailed alarms " + file.string() + " cannot be written (" + error.message() +
        "); after a restart the alarms mailed since may be mailed again");
  }

  // On the mail thread: one entry more, at a cost that does not grow with the list.
  void Add(const Entry& entry) {
    if (file.empty()) return;
    std::lock_guard guard(writeLock);
    if (fileParts != 0) {
      std::uintmax_t bytes = fileBytes;
      const std::error_code error = MailedAlarmsFile::Append(file, {entry}, bytes);
      if (!error) {
        appendedBytes += bytes - fileBytes;
        fileBytes = bytes;
        ++fileParts;
        // The parts added may grow to the size of the list before it is written
        // whole again: each byte written whole pays for one added.
        if (appendedBytes > std::max(kAppendedBeforeRewrite, fileBytes - appendedBytes)) Rewrite();
        return;
      }
      // Gone, a link, or at the bound: written whole below. Any other failure of the
      // disk would fail the whole write too.
      if (error != std::errc::no_such_file_or_directory && error != std::errc::file_too_large &&
          error != std::errc::invalid_argument && error != std::errc::too_many_symbolic_link_levels) {
        SayWriteFailure(error);
        return;
      }
    }
    Rewrite();
  }

  // On the mail thread, once the server took the mail.
  void Sent(const AlarmMail& mail) {
    const Entry entry{mail.id, mail.time};
    std::vector<std::string> lines;
    {
      std::lock_guard guard(lock);
      pending.erase(entry);
      if (!listed.insert(entry).second) return;
      if (mail.attempt > 1) {
        lines.push_back(SentAtTryLine(mail));
      }
    }
    SayAll(lines);
    Add(entry);
  }

  // On the mail thread, when a try failed.
  void Failed(const AlarmMail& mail, const std::string& reason, MailFailure kind) {
    const Entry entry{mail.id, mail.time};
    std::vector<std::string> lines;
    {
      std::lock_guard guard(lock);
      const auto place = pending.find(entry);
      if (place == pending.end() || finished) {
        // The end gave up on it already, or it said that it may still go out.
        if (place != pending.end()) pending.erase(place);
        lines.push_back(NotSentLine(mail, reason));
      } else if (kind == MailFailure::kLasting) {
        lines.push_back(mail.attempt > 1 ? GivingUpLine(mail, reason, "the refusal will not pass")
                                         : NotSentLine(mail, reason));
        place->second.sending = false;
        place->second.settled = true;
      } else if (!place->second.due) {
        lines.push_back(mail.attempt > 1 ? GivingUpLine(mail, reason, "the alarm is no longer due")
                                         : NotSentLine(mail, reason));
        pending.erase(place);
      } else {
        Pending& waiting = place->second;
        if (mail.attempt == 1) {
          lines.push_back(NotSentLine(mail, reason) + "; it is tried again while the alarm is due");
        }
        waiting.sending = false;
        waiting.reason = reason;
        waiting.last = mail;
        waiting.wait = mail.attempt == 1 ? firstRetry
                                         : std::min<std::chrono::milliseconds>(2 * waiting.wait, kLongestRetry);
        waiting.nextTry = Now() + waiting.wait;
      }
    }
    SayAll(lines);
  }
};

AlarmDelivery::AlarmDelivery(AlarmDeliveryServices services) : services_(std::move(services)) {
  if (!services_.sendMail || !services_.smsPass) {
    throw std::invalid_argument("AlarmDelivery needs a mail sender and an SMS pass");
  }
  mailed_ = std::make_shared<MailedAlarms>();
  mailed_->report = services_.report;
  mailed_->file = services_.mailedAlarmsFile;
  mailed_->firstRetry = services_.firstRetry;
  mailed_->steadyClock = services_.steadyClock;
  if (!mailed_->file.empty()) {
    MailedAlarmsFile::Contents contents =
        MailedAlarmsFile::ReadWhole(mailed_->file, [this](const std::string& line) { Report(line); });
    mailed_->listed = std::move(contents.entries);
    mailed_->fileParts = contents.parts;
    mailed_->fileBytes = contents.bytes;
  }
  // The callbacks hold the list, not this object: a send left running at exit still
  // lists its mail or says its failure.
  mails_ = std::make_unique<AlarmEmailQueue>(
      services_.sendMail,
      [mailed = mailed_](const AlarmMail& mail, const std::string& reason, MailFailure kind) {
        mailed->Failed(mail, reason, kind);
      },
      [mailed = mailed_](const AlarmMail& mail) { mailed->Sent(mail); });
  sms_ = std::make_unique<SmsWorkers>(smsLock_, services_.smsPass);
}

AlarmDelivery::~AlarmDelivery() {
  mails_.reset();
  sms_.reset();
}

void AlarmDelivery::Report(const std::string& line) { mailed_->Say(line); }

std::chrono::steady_clock::time_point AlarmDelivery::SteadyNow() const { return mailed_->Now(); }

MailedAlarmsFile::Entries AlarmDelivery::Listed() {
  std::lock_guard guard(mailed_->lock);
  return mailed_->listed;
}

void AlarmDelivery::Refresh() {
  if (finished_) return;
  CTocsinetApp& app = CTocsinetApp::Current();
  AlarmsManager& engine = *app.GetAlarmsManager();
  const std::int64_t now = app.Now();
  std::int64_t start = 0;
  std::int64_t end = 0;
  AlarmTimeWindow(app.GetSettings(), now, start, end);
  // Only what has fallen due: the window may reach days ahead for the popups.
  end = std::min(end, now);
  FiredAlarmList due;
  if (start <= end) {
    for (const std::filesystem::path& path : engine.GetFiles()) {
      FiredAlarmList alarms;
      if (!engine.CollectAlarmsInWindow(path, start, end, alarms)) continue;
      for (FiredAlarm& alarm : alarms) {
        if (IsMailedAlarm(alarm.type) && !engine.IsIgnored(alarm.id)) due.push_back(std::move(alarm));
      }
    }
  }
  // The documents read since the last refresh, over the times listed for each: the
  // check costs nothing while no document is read again.
  std::map<std::wstring, MailedAlarmsFile::Entries> read;
  const std::map<std::wstring, std::uint64_t> reads = engine.GetDocumentReads();
  for (const auto& [key, number] : reads) {
    const auto seen = documentReads_.find(key);
    if (seen != documentReads_.end() && seen->second == number) continue;
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    {
      std::lock_guard guard(mailed_->lock);
      for (auto entry = mailed_->listed.lower_bound({AlarmId_t{key, {}, {}, {}}, INT64_MIN});
           entry != mailed_->listed.end() && entry->first.file_name == key; ++entry) {
        span = span ? std::make_pair(std::min(span->first, entry->second), std::max(span->second, entry->second))
                    : std::make_pair(entry->second, entry->second);
      }
    }
    MailedAlarmsFile::Entries& held = read[key];
    if (!span) continue;
    FiredAlarmList alarms;
    // A window that reaches before 1970 counts as everything; the times of the
    // alarms are then compared below.
    engine.CollectAlarmsInWindow(KeyPath(key), span->first, span->second, alarms);
    for (FiredAlarm& alarm : alarms) held.emplace(std::move(alarm.id), alarm.time);
  }
  documentReads_ = reads;
  Deliver(due, now, start, read);
}

void AlarmDelivery::Deliver(const FiredAlarmList& due, std::int64_t now, std::int64_t windowStart,
                            const std::map<std::wstring, MailedAlarmsFile::Entries>& documentsRead) {
  if (finished_) return;
  std::vector<AlarmMail> toPost;
  std::vector<std::string> lines;
  bool rewrite = false;
  bool pruned = false;
  const Clock::time_point steadyNow = SteadyNow();
  {
    std::lock_guard guard(mailed_->lock);
    MailedAlarms& state = *mailed_;
    std::set<MailedAlarms::Entry> dueNow;
    // Due and listed: held by its document, even when a mail listed it after the
    // document's alarms were collected.
    std::set<MailedAlarms::Entry> dueListed;
    std::vector<const FiredAlarm*> fresh;
    for (const FiredAlarm& alarm : due) {
      if (!IsMailedAlarm(alarm.type) || alarm.time > now) continue;
      MailedAlarms::Entry entry{alarm.id, alarm.time};
      if (state.listed.count(entry) != 0) {
        dueListed.insert(std::move(entry));
        continue;
      }
      const auto place = state.pending.find(entry);
      if (place == state.pending.end()) {
        fresh.push_back(&alarm);
      } else if (place->second.sending) {
        place->second.due = true;
      } else if (!place->second.settled && place->second.nextTry <= steadyNow) {
        fresh.push_back(&alarm);
      }
      dueNow.insert(std::move(entry));
    }
    // A mail waiting for its next try whose alarm is no longer due is given up; one
    // being tried learns it when the try ends.
    for (auto place = state.pending.begin(); place != state.pending.end();) {
      if (dueNow.count(place->first) != 0) {
        ++place;
      } else if (place->second.sending) {
        place->second.due = false;
        ++place;
      } else if (place->second.settled) {
        place = state.pending.erase(place);
      } else {
        lines.push_back(GivingUpLine(place->second.last, place->second.reason, "the alarm is no longer due"));
        place = state.pending.erase(place);
      }
    }
    // Entries go when a document read no longer holds their alarm at their time, or
    // when their time is far behind; a document not read keeps its entries.
    std::size_t before = state.listed.size();
    for (const auto& [key, held] : documentsRead) {
      for (auto entry = state.listed.lower_bound({AlarmId_t{key, {}, {}, {}}, INT64_MIN});
           entry != state.listed.end() && entry->first.file_name == key;) {
        const bool gone = held.count(*entry) == 0 && dueListed.count(*entry) == 0;
        entry = gone ? state.listed.erase(entry) : std::next(entry);
      }
    }
    if (!lastAgeCheck_ || now < *lastAgeCheck_ || now - *lastAgeCheck_ >= kAgeCheckSeconds) {
      lastAgeCheck_ = now;
      const std::int64_t oldest = windowStart - kEntryKeptSeconds;
      for (auto entry = state.listed.begin(); entry != state.listed.end();) {
        entry = entry->second < oldest ? state.listed.erase(entry) : std::next(entry);
      }
    }
    if (!firstRoundDone_) {
      firstRoundDone_ = true;
      rewrite = !state.file.empty();
      pruned = state.listed.size() != before;
    }
    std::stable_sort(fresh.begin(), fresh.end(), [](const FiredAlarm* left, const FiredAlarm* right) {
      if (left->time != right->time) return left->time < right->time;
      return left->id < right->id;
    });
    for (const FiredAlarm* alarm : fresh) {
      MailedAlarms::Entry entry{alarm->id, alarm->time};
      const auto place = state.pending.find(entry);
      const int attempt = place == state.pending.end() ? 1 : place->second.last.attempt + 1;
      AlarmMail mail{alarm->name, {}, alarm->id, alarm->time, attempt};
      std::optional<Postvane::EmailMessage> message;
      MailedAlarms::Pending& pending = state.pending[entry];
      pending.due = true;
      pending.sending = false;
      bool said = false;
      try {
        message = BuildAlarmEmail(*alarm, services_.emailSettingsFile);
      } catch (const std::exception& error) {
        lines.push_back(attempt > 1 ? GivingUpLine(pending.last, error.what(), "its message cannot be made")
                                    : NotSentLine(mail, error.what()));
        said = true;
      }
      if (!message) {
        // Left to another program (now, or from the start), or no message: not
        // tried again while the alarm stays due.
        if (!said && attempt > 1) {
          lines.push_back(
              GivingUpLine(pending.last, pending.reason, "the e-mail settings leave it to another program"));
        }
        pending.settled = true;
        continue;
      }
      mail.message = std::move(*message);
      pending.sending = true;
      pending.last = mail;
      toPost.push_back(std::move(mail));
    }
  }
  if (rewrite) {
    // The first round writes the list whole when it holds more than one part, lost
    // entries or is near the bound: the file stays near the size of the list.
    std::lock_guard guard(mailed_->writeLock);
    if (mailed_->fileParts > 1 || pruned || mailed_->fileBytes > MailedAlarmsFile::kLargestRewrite) mailed_->Rewrite();
  }
  mailed_->SayAll(lines);
  for (AlarmMail& mail : toPost) mails_->Post(std::move(mail));
}

void AlarmDelivery::StartSmsPass() {
  if (!finished_) sms_->Start();
}

bool AlarmDelivery::Finish(std::chrono::milliseconds mailLimit, std::chrono::milliseconds smsLimit) {
  if (finished_) return true;
  finished_ = true;
  std::vector<std::string> lines;
  {
    std::lock_guard guard(mailed_->lock);
    mailed_->finished = true;
    for (auto place = mailed_->pending.begin(); place != mailed_->pending.end();) {
      if (place->second.sending || place->second.settled) {
        ++place;
        continue;
      }
      lines.push_back(GivingUpLine(place->second.last, place->second.reason, "the program ended"));
      place = mailed_->pending.erase(place);
    }
  }
  mailed_->SayAll(lines);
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
