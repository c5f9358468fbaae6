// The SMS component against the stand-in SMS web service, through the built
// libTextwire.so as the program loads it.

#include "vigilor/sms_alarm_sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/text_conversion.h"
#include "textwire/sms_man_exception.h"
#include "vigilor/hiden_window.h"
#include "vigilor/tests/sms_test_support.h"
#include "vigilor/tests/test_support.h"

namespace CorvantiPellora::Tocsinet {
namespace {

using Testing::ProjectPlaceholder;
using Testing::SmsAlarm;
using Testing::SmsServiceThroughProxy;
using Testing::TempFolder;

// 2024-03-14 09:05 and 13:05, local wall-clock time counted as UTC.
constexpr std::int64_t kMorning = 1710407100;
// kAfternoon is four hours after kMorning, so its hour has two digits and needs no padding.
constexpr std::int64_t kAfternoon = kMorning + 4 * 3600;
// Subtracting 9 h 5 min, that is 32700 s, from the 9:05 morning gives 0:00 of the same day; kNoon
// adds 12 h to that.
constexpr std::int64_t kMidnight = kMorning - 9 * 3600 - 5 * 60;
constexpr std::int64_t kNoon = kMidnight + 12 * 3600;

constexpr wchar_t kP1[] = L"{10000000-0000-0000-0000-000000000001}";
constexpr wchar_t kP2[] = L"{20000000-0000-0000-0000-000000000002}";
constexpr wchar_t kP3[] = L"{30000000-0000-0000-0000-000000000003}";

std::string U8(const std::wstring& text) { return CPCommon::WideToUtf8(text); }

// A dump line of what a test put there before the synchronisation.
std::string OldLine(const std::wstring& guid, const std::wstring& projectId) {
  // Seed sets only guid, project and text. Its records therefore dump with an empty phone column,
  // "old", a 0, and a send time of zero seconds.
  return U8(guid) + "\t" + U8(projectId) + "\t\told\t0\t1970-01-01T00:00:00Z";
}

// Date style 1 puts the day first and style 2 the month first, both before the time. Style 3 puts
// the time first. A style of 0 drops its half, and styles 4 and 3 give empty text.
TEST(FormatTimeTextTest, DateAndTimeStyles) {
  const struct {
    std::int64_t time;
    int dateStyle;
    int timeStyle;
    std::wstring text;
  } cases[] = {
      // What the SMS text uses: a blank, not a zero, pads the hour.
      {kMorning, 3, 1, L" 9:05 03/14/2024"},
      {kAfternoon, 3, 1, L"13:05 03/14/2024"},
      {kMorning, 1, 1, L"14/03/2024  9:05"},
      {kMorning, 2, 1, L"03/14/2024  9:05"},
      {kAfternoon, 1, 2, L"14/03/2024  1:05 pm"},
      {kMorning, 2, 2, L"03/14/2024  9:05 am"},
      // The hour modulo 12: midnight and noon both come out as 0.
      {kMidnight, 3, 2, L" 0:00 am 03/14/2024"},
      {kNoon, 3, 2, L" 0:00 pm 03/14/2024"},
      {kMorning, 0, 1, L" 9:05"},
      {kMorning, 3, 0, L" 03/14/2024"},
      {kMorning, 4, 3, L""},
      {0, 1, 1, L"01/01/1970  0:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.text));
    EXPECT_EQ(FormatTimeText(c.time, c.dateStyle, c.timeStyle), c.text);
  }
}

class SmsAlarmSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    Testing::UseFolderAsHome(home.path());
    // Two hours east of UTC all year, so that the send time shows the conversion.
    setenv("TZ", "<+02>-2", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // Records go straight through the service's manager, so they are already held before the
  // synchronisation under test runs.
  void Seed(SmsServiceThroughProxy& service, const std::vector<std::pair<std::wstring, std::wstring>>& held) {
    for (const auto& [guid, projectId] : held) {
      Textwire::SmsAlarmRecord record;
      record.guid = guid;
      record.projectId = projectId;
      record.text = L"old";
      service.Manager().SendAlarm(record);
    }
  }

  TempFolder home;
};

TEST_F(SmsAlarmSyncTest, KeepsTheServiceInStepWithTheDocument) {
  const std::wstring upperId = L"{AB000000-0000-0000-0000-0000000000CD}";
  const std::wstring lowerId = L"{ab000000-0000-0000-0000-0000000000cd}";
  // Bob has no phone number, so the first row's dump lists only Ann's and Cy's numbers, joined by
  // ';'.
  const RecipientList phones{{L"Ann", L"+15550100"}, {L"Bob", L""}, {L"Cy", L"+15550101"}};
  const struct {
    const char* name;
    std::vector<std::pair<std::wstring, std::wstring>> held;
    FiredAlarmList local;
    std::vector<std::string> after;
  } cases[] = {
      {"stale alarms go, every local one is sent again, other projects stay",
       {{L"{A1}", kP1}, {L"{S1}", kP1}, {L"{S2}", kP2}},
       {SmsAlarm(L"{A1}", kP1, kMorning, L"Call", phones), SmsAlarm(L"{A2}", kP1, kAfternoon, L"Pay"),
        ProjectPlaceholder(kP1)},
       {U8(L"{A1}\t") + U8(kP1) + "\t+15550100;+15550101\tCall - Alarm  9:05 03/14/2024\t0\t2024-03-14T07:05:00Z",
        U8(L"{A2}\t") + U8(kP1) + "\t\tPay - Alarm 13:05 03/14/2024\t0\t2024-03-14T11:05:00Z",
        OldLine(L"{S2}", kP2)}},
      {"a project without SMS alarms loses all the service holds for it",
       {{L"{S1}", kP1}, {L"{S2}", kP1}, {L"{S3}", kP2}},
       {ProjectPlaceholder(kP1)},
       {OldLine(L"{S3}", kP2)}},
      {"an alarm id differing only in case is deleted and the local one sent",
       {{lowerId, kP1}},
       {SmsAlarm(upperId, kP1, kMorning), ProjectPlaceholder(kP1)},
       {U8(upperId) + "\t" + U8(kP1) + "\t\tCall - Alarm  9:05 03/14/2024\t0\t2024-03-14T07:05:00Z"}},
      {"a document without projects touches nothing",
       {{L"{S1}", kP1}},
       {},
       {OldLine(L"{S1}", kP1)}},
  };
  // Each row gets its own service and sync, so nothing held carries over between rows. StopAndDump
  // returns the lines the service holds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmsServiceThroughProxy service;
    Seed(service, c.held);
    SmsAlarmSync sync;
    sync.SyncDocument(c.local);
    EXPECT_EQ(service.StopAndDump(), c.after);
  }
}

TEST_F(SmsAlarmSyncTest, TheProxyMessageOfTheHiddenWindowHandsTheFileToTextwire) {
  SmsServiceThroughProxy service;  // proxy_settings.xml names the service as the proxy
  // Clearing the proxy makes the service unreachable until something sets the proxy again.
  service.Manager().ClearProxy();
  EXPECT_THROW(service.Held(kP1), Textwire::SmsManException) << "without the proxy the service is out of reach";

  HidenWindow window;
  HidenWindow::WindowMessage message;
  message.message = MsgProxySettingsChanged;
  // Handling MsgProxySettingsChanged must read the proxy file and set it again; Held succeeding
  // proves the service is back in reach.
  EXPECT_EQ(window.WindowProc(message), 0);
  EXPECT_EQ(service.Held(kP1), std::vector<std::string>{});
}

TEST_F(SmsAlarmSyncTest, TextsOnlyThePhoneNumbersOfAnAlarmOfBothKinds) {
  SmsServiceThroughProxy service;
  FiredAlarm both = SmsAlarm(L"{A1}", kP1, kMorning, L"Figures", {{L"Ann", L"+15550100"}});
  // Type 3 carries both e-mail and phone recipients. Only the phone number may reach the phone
  // column, and the e-mail address never does.
  both.type = 3;
  both.email_recipients = {{L"Ann", L"ann@example.org"}};
  both.recipients = {{L"Ann", L"ann@example.org"}, {L"Ann", L"+15550100"}};
  SmsAlarmSync sync;
  sync.SyncDocument({both});
  EXPECT_EQ(service.StopAndDump(),
            std::vector<std::string>{U8(L"{A1}\t") + U8(kP1) +
                                     "\t+15550100\tFigures - Alarm  9:05 03/14/2024\t0\t2024-03-14T07:05:00Z"});
}

// The service answers a listing of more than the library takes (8 MiB) with an error
// on the client's side, and refuses a request of more than 1 MiB.
TEST_F(SmsAlarmSyncTest, AFailedListingOrSendSkipsOnlyItsProjectOrAlarm) {
  SmsServiceThroughProxy service;
  Seed(service, {{L"{S1}", kP1}, {L"{S3}", kP3}});
  // Ten texts of 950000 characters make kP2's listing about 9.5 million characters, beyond the
  // library's 8 MiB limit. So kP2 is skipped: {A2} is not sent and the BIG records stay.
  for (int i = 0; i < 10; ++i) {
    Textwire::SmsAlarmRecord big;
    big.guid = L"{BIG" + std::to_wstring(i) + L"}";
    big.projectId = kP2;
    big.text = std::wstring(950000, L'x');
    service.Manager().SendAlarm(big);
  }
  SmsAlarmSync sync;
  // {TOO-BIG} is over 1 MiB and its send fails, yet {A1} of the same project is still sent and
  // {S1} deleted; kP3 syncs normally.
  sync.SyncDocument({SmsAlarm(L"{A3}", kP3), SmsAlarm(L"{A2}", kP2),
                     SmsAlarm(L"{TOO-BIG}", kP1, 0, std::wstring(1100000, L'y')), SmsAlarm(L"{A1}", kP1),
                     ProjectPlaceholder(kP1), ProjectPlaceholder(kP2), ProjectPlaceholder(kP3)});

  std::vector<std::string> held;
  for (const std::string& line : service.StopAndDump()) {
    // Keeps the first two tab-separated fields, the guid and the project, and drops text and
    // times.
    held.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
  }
  std::vector<std::string> expected{U8(L"{A1}\t") + U8(kP1)};
  for (int i = 0; i < 10; ++i) {
    expected.push_back("{BIG" + std::to_string(i) + "}\t" + U8(kP2));
  }
  expected.push_back(U8(L"{A3}\t") + U8(kP3));
  EXPECT_EQ(held, expected);
}

// What the service cannot show: the order of the calls, and the factory asked before
// each one. The recorder passes every call on to the real library.
class RecordingManager : public Textwire::ISmsManager {
 public:
  explicit RecordingManager(Textwire::ISmsManager& library) : library_(library) {}

  void SetProxy(const std::string& host, int port, const std::string& user, const std::string& password) override {
    library_.SetProxy(host, port, user, password);
  }
  void ClearProxy() override { library_.ClearProxy(); }
  void SendAlarm(const Textwire::SmsAlarmRecord& alarm) override {
    // Every forwarded call except the proxy calls and ListAlarmsByGuid adds one log line, which
    // the factory count at the end is compared with.
    log.push_back("send " + U8(alarm.guid) + " " + U8(alarm.projectId));
    library_.SendAlarm(alarm);
  }
  void DeleteAlarm(const Textwire::SmsAlarmRecord& alarm) override {
    log.push_back("delete " + U8(alarm.guid) + " " + U8(alarm.projectId));
    // The throw comes before the library call, so the named alarm stays held in the service.
    if (alarm.guid == failDelete) {
      throw Textwire::SmsManException(Textwire::SmsManException::kDeleteFailed, L"", 0);
    }
    library_.DeleteAlarm(alarm);
  }
  std::list<Textwire::SmsAlarmInfo> ListAlarmsByProject(const std::wstring& projectId) override {
    log.push_back("list " + U8(projectId));
    return library_.ListAlarmsByProject(projectId);
  }
  std::list<Textwire::SmsAlarmInfo> ListAlarmsByGuid(const std::wstring& guid) override {
    return library_.ListAlarmsByGuid(guid);
  }

  std::vector<std::string> log;
  std::wstring failDelete;

 private:
  Textwire::ISmsManager& library_;
};

TEST_F(SmsAlarmSyncTest, ProjectsGoInAscendingOrderAndAlarmsInTheirOwn) {
  SmsServiceThroughProxy service;
  // Project "b" holds three alarms that the document lacks. "B" holds {A1}, which the document
  // also has.
  Seed(service, {{L"{S2}", L"b"}, {L"{S1}", L"b"}, {L"{S3}", L"b"}, {L"{A1}", L"B"}});
  RecordingManager recorder(service.Manager());
  recorder.failDelete = L"{S1}";
  int factoryCalls = 0;
  // The factory is asked once before each manager call; its count at this point is what
  // construction used for the proxy settings.
  SmsAlarmSync sync([&]() -> Textwire::ISmsManager* {
    ++factoryCalls;
    return &recorder;
  });
  const int proxyCalls = factoryCalls;  // the proxy settings at construction
  // "B" lists and then sends {A2} and {A1} in document order. "b" deletes what its listing
  // returned. "a" holds nothing, and "c" sends {C1}.
  sync.SyncDocument({SmsAlarm(L"{C1}", L"c"), SmsAlarm(L"{A2}", L"B"), ProjectPlaceholder(L"b"),
                     SmsAlarm(L"{A1}", L"B"), ProjectPlaceholder(L"a")});

  // "B" sorts before "a", "b", "c" by code unit.
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"list B", "send {A2} B", "send {A1} B", "list a", "list b",
                                                     "delete {S2} b", "delete {S1} b", "delete {S3} b", "list c",
                                                     "send {C1} c"}));
  // One factory call per logged call means the sync asks for a manager afresh each time rather
  // than keeping one.
  EXPECT_EQ(factoryCalls - proxyCalls, static_cast<int>(recorder.log.size()));
  // The failed delete left {S1}; the one after it still went.
  EXPECT_EQ(service.Held(L"b"), std::vector<std::string>{"{S1} b"});
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet
