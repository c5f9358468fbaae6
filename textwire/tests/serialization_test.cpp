// The XML form of the service types, written to and read from string streams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "textwire/generated/client/soapH.h"
#include "textwire/internal/service_proxy.h"

namespace CorvantiPellora::Textwire {
namespace {

// The service's target namespace from the CP_SMS_SERVICE_NAMESPACE macro; the read helpers bind it
// to the ns1 prefix.
const std::string kNamespace = CP_SMS_SERVICE_NAMESPACE;

// A bare context as the client uses it: the service's namespaces, UTF-8 texts.
class SerializationTest : public testing::Test {
 protected:
  // SOAP_C_UTFSTRING makes the context take and give std::string texts as UTF-8 bytes, as the
  // client's proxies are set up.
  SerializationTest() {
    soap_init1(&context_, SOAP_C_UTFSTRING);
    soap_set_namespaces(&context_, kServiceNamespaces);
  }
  // Tears down in the runtime's order: managed C++ objects first, then the temporary data, then
  // the context itself.
  ~SerializationTest() override {
    soap_destroy(&context_);
    soap_end(&context_);
    soap_done(&context_);
  }

  // The children of the written ns1:SmsAlarm element.
  std::string WriteAlarm(ns1__SmsAlarm& alarm) {
    std::ostringstream out;
    // The stream is attached only for this write and detached after, so the context never keeps a
    // pointer to a destroyed stream.
    context_.os = &out;
    EXPECT_EQ(soap_write_ns1__SmsAlarm(&context_, &alarm), SOAP_OK);
    context_.os = nullptr;
    const std::string xml = out.str();
    // Skips past the '>' of the opening ns1:SmsAlarm tag, whatever namespace attributes it
    // carries, so only the children are compared.
    const std::size_t start = xml.find('>', xml.find("<ns1:SmsAlarm")) + 1;
    const std::size_t end = xml.find("</ns1:SmsAlarm>");
    // Without a closing tag the whole output is returned, so a failed comparison shows everything
    // written.
    if (end == std::string::npos) return xml;
    return xml.substr(start, end - start);
  }

  // Reads an ns1:SmsAlarm element with the given children; the error number.
  int ReadAlarm(const std::string& children, ns1__SmsAlarm& alarm) {
    // The wrapper binds ns1 to the service namespace and xsi for nil attributes, so each case
    // supplies only the children.
    std::istringstream in("<ns1:SmsAlarm xmlns:ns1=\"" + kNamespace +
                          "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                          children + "</ns1:SmsAlarm>");
    context_.is = &in;
    const int error = soap_read_ns1__SmsAlarm(&context_, &alarm);
    context_.is = nullptr;
    return error;
  }

  struct soap context_;
};

TEST_F(SerializationTest, WritesAlarmMembersInOrder) {
  std::string empty;
  std::string guid = "{G}";
  std::string text = "a&b<c>d\re\n";
  std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
  // A null text pointer writes no element at all, a pointer to an empty text writes an empty
  // element; TimeToSend is always written, -1 as one second before the epoch.
  const struct {
    const char* name;
    std::string* guid;
    std::string* projectId;
    std::string* phones;
    std::string* text;
    ns1__SmsAlarmType type;
    time_t time;
    std::string expected;
  } cases[] = {
      {"null texts", nullptr, nullptr, nullptr, nullptr, ns1__SmsAlarmType__Ordinar, 0,
       "<ns1:AlarmType>Ordinar</ns1:AlarmType>"
       "<ns1:TimeToSend>1970-01-01T00:00:00Z</ns1:TimeToSend>"},
      {"empty texts", &empty, &empty, &empty, &empty, ns1__SmsAlarmType__Expencive, 1700000000,
       "<ns1:Guid/><ns1:ProjectId/><ns1:Phones/><ns1:Text/>"
       "<ns1:AlarmType>Expencive</ns1:AlarmType>"
       "<ns1:TimeToSend>2023-11-14T22:13:20Z</ns1:TimeToSend>"},
      {"escapes and UTF-8", &guid, &utf8, nullptr, &text, ns1__SmsAlarmType__Ordinar, -1,
       "<ns1:Guid>{G}</ns1:Guid><ns1:ProjectId>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</ns1:ProjectId>"
       "<ns1:Text>a&amp;b&lt;c&gt;d&#xD;e\n</ns1:Text>"
       "<ns1:AlarmType>Ordinar</ns1:AlarmType>"
       "<ns1:TimeToSend>1969-12-31T23:59:59Z</ns1:TimeToSend>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ns1__SmsAlarm alarm;
    alarm.Guid = c.guid;
    alarm.ProjectId = c.projectId;
    alarm.Phones = c.phones;
    alarm.Text = c.text;
    alarm.AlarmType = c.type;
    alarm.TimeToSend = c.time;
    EXPECT_EQ(WriteAlarm(alarm), c.expected);
  }
}

TEST_F(SerializationTest, WritesNoTypeAttributes) {
  std::string guid = "g";
  ns1__SmsAlarm alarm;
  alarm.Guid = &guid;
  std::ostringstream out;
  context_.os = &out;
  ASSERT_EQ(soap_write_ns1__SmsAlarm(&context_, &alarm), SOAP_OK);
  // The search runs over the whole written text, not only the children.
  EXPECT_EQ(out.str().find("xsi:type"), std::string::npos) << out.str();
}

TEST_F(SerializationTest, ReadsSendTimesWithZonesAndFractions) {
  // Every case is the same instant, 1700000000: an offset is subtracted to reach UTC, with or
  // without its colon, and fractions of a second are dropped.
  const struct {
    const char* text;
    time_t utc;
  } cases[] = {
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2023-11-15T00:13:20+02:00", 1700000000},
      {"2023-11-15T00:13:20+0200", 1700000000},
      {"2023-11-14T17:13:20-05:00", 1700000000},
      {"2023-11-14T22:13:20.750Z", 1700000000},
      {"2023-11-15T00:13:20.5+02:00", 1700000000},
      {"1970-01-01T00:00:00Z", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ns1__SmsAlarm alarm;
    ASSERT_EQ(ReadAlarm(std::string("<ns1:TimeToSend>") + c.text + "</ns1:TimeToSend>", alarm),
              SOAP_OK);
    EXPECT_EQ(alarm.TimeToSend, c.utc);
  }
}

// A time without a zone is the reader's local time.
TEST_F(SerializationTest, ReadsSendTimeWithoutZoneAsLocalTime) {
  // TZ is saved and restored around the read because the process environment is shared with every
  // later test.
  const char* previous = std::getenv("TZ");
  const std::string saved = previous != nullptr ? previous : "";
  // EST5 is five hours behind UTC with no daylight rule, so the zoneless 17:13:20 reads as
  // 22:13:20 UTC, which is 1700000000.
  setenv("TZ", "EST5", 1);
  // tzset makes the C library reread TZ; without it the old zone could still apply, here and again
  // after the restore.
  tzset();
  ns1__SmsAlarm alarm;
  const int error = ReadAlarm("<ns1:TimeToSend>2023-11-14T17:13:20</ns1:TimeToSend>", alarm);
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(error, SOAP_OK);
  EXPECT_EQ(alarm.TimeToSend, 1700000000);
}

TEST_F(SerializationTest, ReadsAlarmTypesByNameOrNumber) {
  // Names are matched exactly, so a different spelling fails with SOAP_TYPE just like a number
  // outside the enumeration, while "1" reads as its enumerator.
  const struct {
    const char* text;
    int error;
    int value;
  } cases[] = {
      {"Ordinar", SOAP_OK, 0},
      {"Expencive", SOAP_OK, 1},
      {"1", SOAP_OK, 1},
      // A number outside the enumeration is written, but not read back.
      {"7", SOAP_TYPE, 0},
      {"Expensive", SOAP_TYPE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ns1__SmsAlarm alarm;
    EXPECT_EQ(ReadAlarm(std::string("<ns1:AlarmType>") + c.text + "</ns1:AlarmType>", alarm),
              c.error);
    if (c.error == SOAP_OK) {
      EXPECT_EQ(static_cast<int>(alarm.AlarmType), c.value);
    }
  }
}

TEST_F(SerializationTest, ReadsTextsInAnyOrderWithEntitiesAndUtf8) {
  ns1__SmsAlarm alarm;
  // Children come in any order; an unknown element is skipped together with the Guid nested in it,
  // and the absent ProjectId stays a null pointer.
  ASSERT_EQ(ReadAlarm("<ns1:Text>a&amp;b&lt;&#xD;&#xA;&#x20AC;\xC3\xBC</ns1:Text>"
                      "<ns1:Unknown><ns1:Guid>inner</ns1:Guid></ns1:Unknown>"
                      "<ns1:Phones></ns1:Phones><ns1:Guid>first</ns1:Guid>",
                      alarm),
            SOAP_OK);
  ASSERT_NE(alarm.Text, nullptr);
  EXPECT_EQ(*alarm.Text, "a&b<\r\n\xE2\x82\xAC\xC3\xBC");
  // An empty element yields an allocated empty text, not a null pointer.
  ASSERT_NE(alarm.Phones, nullptr);
  EXPECT_EQ(*alarm.Phones, "");
  ASSERT_NE(alarm.Guid, nullptr);
  EXPECT_EQ(*alarm.Guid, "first");
  EXPECT_EQ(alarm.ProjectId, nullptr);
}

TEST_F(SerializationTest, ReadsArrayWithNilAndNoItems) {
  // A nil item still takes a place in the array, as a null pointer, which is why CollectAlarms
  // skips null items.
  const struct {
    const char* name;
    std::string items;
    std::size_t count;
    bool firstIsNull;
  } cases[] = {
      {"no items", "", 0, false},
      {"nil item", "<ns1:SmsAlarm xsi:nil=\"true\"/><ns1:SmsAlarm><ns1:Guid>g</ns1:Guid></ns1:SmsAlarm>", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in("<ns1:ArrayOfSmsAlarm xmlns:ns1=\"" + kNamespace +
                          "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" + c.items +
                          "</ns1:ArrayOfSmsAlarm>");
    context_.is = &in;
    ns1__ArrayOfSmsAlarm array;
    ASSERT_EQ(soap_read_ns1__ArrayOfSmsAlarm(&context_, &array), SOAP_OK);
    ASSERT_EQ(array.SmsAlarm.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(array.SmsAlarm.front() == nullptr, c.firstIsNull);
    }
  }
}

}  // namespace
}  // namespace CorvantiPellora::Textwire
