// What one mail costs the delivery against the length of the list of mailed alarms:
// 1,000 mails, one refresh each as alarms fall due one after another, with a list of
// 50,000 entries of earlier runs and with none, in the same run. The sender takes
// each message at once, so what is measured is the delivery and the list's file
// (each mail is on disk before it counts as listed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/guid.h"
#include "vigilor/alarm_delivery.h"
#include "vigilor/mailed_alarms_file.h"

namespace {

using CorvantiPellora::Tocsinet::AlarmDelivery;
using CorvantiPellora::Tocsinet::AlarmDeliveryServices;
using CorvantiPellora::Tocsinet::AlarmId_t;
using CorvantiPellora::Tocsinet::FiredAlarm;
using CorvantiPellora::Tocsinet::FiredAlarmList;
using CorvantiPellora::Tocsinet::MailedAlarmsFile;
using CorvantiPellora::Tocsinet::SmsWorkers;

constexpr int kMails = 1000;
constexpr std::uint32_t kListed = 50000;
constexpr std::int64_t kNow = 1781000000;

std::wstring Guid(std::uint32_t number, std::uint16_t kind) {
  return CorvantiPellora::CPCommon::GuidToString(CorvantiPellora::CPCommon::Guid{number, kind, 0, {}});
}

struct Folder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("cp-mailed-list-bench-" + std::to_string(getpid()));
  Folder() { std::filesystem::create_directories(path); }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The entries that earlier runs left for a document no longer watched, alarm times
// within the day.
MailedAlarmsFile::Entries EarlierEntries() {
  MailedAlarmsFile::Entries entries;
  const std::wstring document = L"/home/ann/Earlier.cpd";
  for (std::uint32_t number = 0; number < kListed; ++number) {
    entries.emplace(AlarmId_t{document, Guid(number / 4, 2), Guid(number, 3), Guid(1, 1)},
                    kNow - 80000 + static_cast<std::int64_t>(number));
  }
  return entries;
}

FiredAlarm DueAlarm(int number) {
  FiredAlarm alarm;
  alarm.time = kNow - kMails + number;
  alarm.name = L"Alarm " + std::to_wstring(number);
  alarm.id = AlarmId_t{L"/home/ann/Documents/Plans/Today.cpd", Guid(1, 2), Guid(static_cast<std::uint32_t>(number), 3),
                       Guid(1, 1)};
  alarm.type = 1;
  alarm.subject = L"Subject";
  alarm.email_recipients = {{L"Ann", L"ann@example.org"}};
  alarm.recipients = alarm.email_recipients;
  return alarm;
}

struct Run {
  double seconds = 0;
  std::size_t listedBefore = 0;
  std::size_t listedAfter = 0;
};

// A start over the list (read and written whole at its first refresh, not timed),
// then kMails mails, timed.
Run ThousandMails(const Folder& folder, const MailedAlarmsFile::Entries& earlier) {
  const std::filesystem::path list = folder.path / "mailed_alarms.xml";
  std::filesystem::remove(list);
  if (!earlier.empty() && MailedAlarmsFile::Write(list, earlier)) return {-1, 0, 0};
  int sent = 0;
  AlarmDelivery delivery(AlarmDeliveryServices{
      .sendMail = [&sent](const CorvantiPellora::Postvane::EmailMessage&) { ++sent; },
      .emailSettingsFile = folder.path / "email_settings.xml",
      .smsPass = [](const SmsWorkers::StopRequested&) {},
      .mailedAlarmsFile = list,
      .report = [](const std::string&) {},
      .firstRetry = std::chrono::seconds(30),
      .steadyClock = {},
  });
  delivery.Deliver({}, kNow, kNow - 600);
  Run run;
  run.listedBefore = MailedAlarmsFile::Read(list, {}).size();
  const auto started = std::chrono::steady_clock::now();
  for (int number = 0; number < kMails; ++number) {
    delivery.Deliver({DueAlarm(number)}, kNow, kNow - 600);
    delivery.WaitForEmails();
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.listedAfter = MailedAlarmsFile::Read(list, {}).size();
  delivery.Finish();
  if (sent != kMails) run.seconds = -1;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each iteration runs both lists in turn; the counters are medians, so a busy spell
// of the machine touches both alike.
void BM_ThousandMailsWithAndWithoutAListedFifty000(benchmark::State& state) {
  const Folder folder;
  const MailedAlarmsFile::Entries earlier = EarlierEntries();
  std::vector<double> none;
  std::vector<double> listed;
  Run last;
  for (auto _ : state) {
    const Run empty = ThousandMails(folder, {});
    last = ThousandMails(folder, earlier);
    if (empty.seconds < 0 || last.seconds < 0) {
      state.SkipWithError("a mail was not sent");
      return;
    }
    if (last.listedAfter != last.listedBefore + kMails) {
      state.SkipWithError("the list did not read back with every mail");
      return;
    }
    none.push_back(empty.seconds);
    listed.push_back(last.seconds);
    state.SetIterationTime(empty.seconds + last.seconds);
  }
  state.counters["none_s"] = Median(none);
  state.counters["listed_s"] = Median(listed);
  state.counters["ratio"] = Median(listed) / Median(none);
  state.counters["listed_entries"] = static_cast<double>(last.listedBefore);
  state.counters["per_mail_listed_ms"] = 1000 * Median(listed) / kMails;
}
BENCHMARK(BM_ThousandMailsWithAndWithoutAListedFifty000)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
