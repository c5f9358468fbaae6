// The built libTextwire.so loaded the way the alarm program loads it.

#include <gtest/gtest.h>

#include <string>

#include "common/module_handle.h"
#include "textwire/i_sms_manager.h"
#include "textwire/sms_man_exception.h"
#include "textwire/tests/loopback_http_server.h"

namespace CorvantiPellora::Textwire {
namespace {

using Testing::LoopbackHttpServer;

class TextwireLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    library_.Load(L"libTextwire.so");
    getSmsManager_ = library_.ResolveAs<GetSmsManagerFunction>(kGetSmsManagerExport);
  }

  CPCommon::ModuleHandle library_;
  GetSmsManagerFunction* getSmsManager_ = nullptr;
};

TEST_F(TextwireLibraryTest, FactoryHandsOutOneManager) {
  ISmsManager* first = getSmsManager_();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(getSmsManager_(), first);
}

TEST_F(TextwireLibraryTest, OnlyTheFactoryAndTheRuntimeHooksAreExported) {
  EXPECT_NE(library_.Resolve("soap_getelement"), nullptr);
  EXPECT_NE(library_.Resolve(kEndSmsCallsExport), nullptr);
  // CorvantiPellora::Textwire::CurrentProxySettings(), an internal of the library.
  EXPECT_THROW(library_.Resolve("_ZN15CorvantiPellora8Textwire20CurrentProxySettingsEv"), std::exception);
}

TEST_F(TextwireLibraryTest, FailureCrossesTheBoundaryAsSmsManException) {
  ISmsManager* manager = getSmsManager_();
  manager->SetProxy("127.0.0.1", LoopbackHttpServer::ClosedPort(), "", "");
  SmsAlarmRecord alarm;
  alarm.guid = L"{A}";
  try {
    manager->DeleteAlarm(alarm);
    ADD_FAILURE() << "no exception";
  } catch (const SmsManException& error) {
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.soapError, 28);
    EXPECT_TRUE(error.message.empty());
  }
  manager->ClearProxy();
}

// Through a scripted proxy, which answers for the service: the whole path of the
// loaded library, texts included.
TEST_F(TextwireLibraryTest, TextsCrossTheBoundaryIntact) {
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
      "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
      "<GetAlarmsByProjectResponse xmlns=\"" CP_SMS_SERVICE_NAMESPACE "\">"
      "<GetAlarmsByProjectResult><SmsAlarm><Guid>{A}</Guid>"
      "<ProjectId>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</ProjectId></SmsAlarm>"
      "</GetAlarmsByProjectResult></GetAlarmsByProjectResponse></env:Body></env:Envelope>";
  LoopbackHttpServer proxy(
      LoopbackHttpServer::Answer(200, "application/soap+xml; charset=utf-8", answer));
  ISmsManager* manager = getSmsManager_();
  manager->SetProxy("127.0.0.1", proxy.Port(), "user", "password");
  const std::list<SmsAlarmInfo> alarms = manager->ListAlarmsByProject(L"Grüße €");
  manager->ClearProxy();

  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms.front().guid, L"{A}");
  EXPECT_EQ(alarms.front().projectId, L"Grüße €");
  EXPECT_NE(proxy.Request().find("<ns1:projectId>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</ns1:projectId>"),
            std::string::npos);
  EXPECT_NE(proxy.Request().find("Proxy-Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace CorvantiPellora::Textwire
