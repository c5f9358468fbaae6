// The SMS manager against the stand-in SMS web service on 127.0.0.1, and the text
// conversion of everything it puts on the wire.

#include "textwire/sms_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "common/tests/grouping_locale.h"
#include "textwire/internal/narrow_text.h"
#include "textwire/internal/service_proxy.h"
#include "textwire/internal/sms_proxy_settings.h"
#include "textwire/sms_man_exception.h"
#include "textwire/tests/loopback_http_server.h"
#include "textwire/tests/sms_service_process.h"

namespace CorvantiPellora::Textwire {

// Lets gtest print an SmsAlarmInfo when a comparison of alarm lists fails, showing its guid and
// projectId narrowed.
void PrintTo(const SmsAlarmInfo& alarm, std::ostream* out) {
  *out << "{" << NarrowText(alarm.guid) << ", " << NarrowText(alarm.projectId) << "}";
}

namespace {

// A character outside the Basic Multilingual Plane becomes four bytes. A lone surrogate and a
// value above 0x10FFFF are each replaced by the same three bytes, and the text around them is
// kept. An embedded NUL ends the text at that point.
TEST(NarrowTextTest, CarriesUtf8AndNeverEmptiesAText) {
  const struct {
    std::wstring wide;
    std::string narrow;
  } cases[] = {
      {L"", ""},
      {L"plain", "plain"},
      {L"Grüße €", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
      {L"a\U0001F600", "a\xF0\x9F\x98\x80"},
      // Characters UTF-8 cannot carry are replaced; the rest of the text stays.
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a\xEF\xBF\xBD" "b"},
      {std::wstring(L"x") + wchar_t(0x110000), "x\xEF\xBF\xBD"},
      {std::wstring(L"cut\0off", 7), "cut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.narrow);
    EXPECT_EQ(NarrowText(c.wide), c.narrow);
  }
  EXPECT_EQ(WidenServiceText("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"), L"Grüße €");
}

class SmsManagerTest : public testing::Test {
 protected:
  // service_ is a member, so the service process exists before SetUp reads its endpoint.
  void SetUp() override {
    UseProxySettings(SmsProxySettings{});
    ServiceConnectionSettings() = ServiceConnection{};
    ServiceConnectionSettings().endpoint = service_.Endpoint();
  }
  // Resets the settings shared by all tests; the service process ends when the fixture is
  // destroyed.
  void TearDown() override {
    UseProxySettings(SmsProxySettings{});
    ServiceConnectionSettings() = ServiceConnection{};
  }

  static SmsAlarmRecord Alarm(const std::wstring& guid, const std::wstring& projectId) {
    SmsAlarmRecord alarm;
    alarm.guid = guid;
    alarm.projectId = projectId;
    alarm.phones = {L"+491701", L"+491702"};
    alarm.text = L"Grüße € & <Termin>";
    alarm.timeToSend = 1700000000;
    return alarm;
  }

  Testing::SmsServiceProcess service_;
  SmsManager manager_;
};

// Alarms are keyed by the guid and projectId together. Deleting {A1} in P1 leaves {A1} in the
// other project and {A2} in P1.
TEST_F(SmsManagerTest, SendListAndDeleteRoundTrip) {
  manager_.SendAlarm(Alarm(L"{A1}", L"P1"));
  manager_.SendAlarm(Alarm(L"{A2}", L"P1"));
  manager_.SendAlarm(Alarm(L"{A1}", L"Grüße €"));

  EXPECT_EQ(manager_.ListAlarmsByProject(L"P1"),
            (std::list<SmsAlarmInfo>{{L"{A1}", L"P1"}, {L"{A2}", L"P1"}}));
  EXPECT_EQ(manager_.ListAlarmsByProject(L"Grüße €"),
            (std::list<SmsAlarmInfo>{{L"{A1}", L"Grüße €"}}));
  // The expected order puts the non-ASCII project ahead of P1.
  EXPECT_EQ(manager_.ListAlarmsByGuid(L"{A1}"),
            (std::list<SmsAlarmInfo>{{L"{A1}", L"Grüße €"}, {L"{A1}", L"P1"}}));
  EXPECT_TRUE(manager_.ListAlarmsByProject(L"none").empty());

  manager_.DeleteAlarm(Alarm(L"{A1}", L"P1"));
  EXPECT_EQ(manager_.ListAlarmsByProject(L"P1"), (std::list<SmsAlarmInfo>{{L"{A2}", L"P1"}}));
  EXPECT_EQ(manager_.ListAlarmsByGuid(L"{A1}"),
            (std::list<SmsAlarmInfo>{{L"{A1}", L"Grüße €"}}));
}

TEST_F(SmsManagerTest, TextsArriveIntact) {
  manager_.SendAlarm(Alarm(L"{A1}", L"P1"));
  // Sending the same guid and project again replaces the stored alarm. Stop shows one line with
  // the new text and phones.
  SmsAlarmRecord resent = Alarm(L"{A1}", L"P1");
  resent.text = L"Grüße €\nzweite Zeile";
  resent.phones = {L"+49 1"};
  manager_.SendAlarm(resent);

  // In the service's dump, the line feed in the text appears as a backslash followed by n, and
  // fields are separated by tabs.
  EXPECT_EQ(service_.Stop(),
            "alarm\t{A1}\tP1\t+49 1\tGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\\nzweite Zeile\t0\t"
            "2023-11-14T22:13:20Z\nend\n");
}

// A send time large enough to be grouped, and project texts of digits, reach the
// service and come back as they are while the global C++ locale groups digits.
TEST_F(SmsManagerTest, RoundTripUnderDigitGroupingGlobalLocale) {
  const CPCommon::Testing::ScopedGroupingLocale locale;
  // The probe confirms that the wide-stream locale really groups digits; otherwise the test would
  // prove nothing.
  std::wostringstream probe;
  probe << 1700000000;
  ASSERT_EQ(probe.str(), L"1,700,000,000");

  SmsAlarmRecord alarm = Alarm(L"{A1}", L"1234567");
  alarm.phones = {L"+491701234567"};
  manager_.SendAlarm(alarm);
  EXPECT_EQ(manager_.ListAlarmsByProject(L"1234567"),
            (std::list<SmsAlarmInfo>{{L"{A1}", L"1234567"}}));
  EXPECT_EQ(manager_.ListAlarmsByGuid(L"{A1}"), (std::list<SmsAlarmInfo>{{L"{A1}", L"1234567"}}));
  // The phone number, the project digits and the send time all come through without separators.
  EXPECT_EQ(service_.Stop(),
            "alarm\t{A1}\t1234567\t+491701234567\tGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC & <Termin>"
            "\t0\t2023-11-14T22:13:20Z\nend\n");
}

TEST_F(SmsManagerTest, ProxyThatRefusesFailsEveryOperationWithItsCode) {
  // Only the proxy is closed, so every operation fails at the connection step with its own code
  // and SOAP_TCP_ERROR.
  manager_.SetProxy("127.0.0.1", Testing::LoopbackHttpServer::ClosedPort(), "user", "password");
  const struct {
    const char* name;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"send", [&] { manager_.SendAlarm(Alarm(L"{A}", L"P")); }, 3},
      {"delete", [&] { manager_.DeleteAlarm(Alarm(L"{A}", L"P")); }, 4},
      {"by project", [&] { manager_.ListAlarmsByProject(L"P"); }, 5},
      {"by guid", [&] { manager_.ListAlarmsByGuid(L"{A}"); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const SmsManException& error) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.soapError, SOAP_TCP_ERROR);
      EXPECT_TRUE(error.message.empty());
    }
  }
  // Once the proxy is gone the service answers again.
  manager_.ClearProxy();
  // The service is reached again only because ClearProxy removed the closed proxy.
  manager_.SendAlarm(Alarm(L"{A}", L"P"));
  EXPECT_EQ(manager_.ListAlarmsByProject(L"P").size(), 1u);
}

}  // namespace
}  // namespace CorvantiPellora::Textwire
