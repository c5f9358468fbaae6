// The bytes the client puts on the wire and the error numbers it reports, against a
// scripted HTTP peer on 127.0.0.1.

#include "textwire/internal/service_proxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>
#include <sstream>
#include <string>

#include "common/tests/grouping_locale.h"
#include "textwire/internal/call_sockets.h"
#include "textwire/internal/narrow_text.h"
#include "textwire/internal/sms_proxy_settings.h"
#include "textwire/sms_man_exception.h"
#include "textwire/sms_manager.h"
#include "textwire/tests/loopback_http_server.h"

namespace CorvantiPellora::Textwire {
namespace {

using Testing::LoopbackHttpServer;

// Every SOAPAction header and the ns1, ns2 and ns3 declarations are built from this namespace, so
// the expected bytes follow whatever the macro holds.
const std::string kNamespace = CP_SMS_SERVICE_NAMESPACE;
const std::string kPath = "/SmsWebService/SmsWebService.asmx";

// The XML declaration and Envelope start tag, with the namespace declarations in this exact order.
// The tests compare whole requests byte for byte, so a change in order, quoting or spacing on
// either side fails them.
std::string EnvelopeStart() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope"
         " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
         " xmlns:ns2=\"" + kNamespace + "SmsWebServiceSoap\""
         " xmlns:ns1=\"" + kNamespace + "\""
         " xmlns:ns3=\"" + kNamespace + "SmsWebServiceSoap12\">";
}

// The runtime closes every message it writes with a line break.
std::string Envelope(const std::string& body) {
  // The trailing CRLF is part of the body, so it counts in the Content-Length that RequestHeader
  // is given through body.size().
  return EnvelopeStart() + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

// An answer as the service writes it.
std::string SoapAnswer(const std::string& body, int status = 200) {
  // Status 200 unless a test asks for another; the fault cases pass 500.
  return LoopbackHttpServer::Answer(status, "application/soap+xml; charset=utf-8",
                                    Envelope(body));
}

// A SOAP 1.2 fault whose Code Value is the given text. EnvelopeStart binds SOAP-ENV to the SOAP
// 1.2 namespace and ns1 to the service namespace, so "SOAP-ENV:Sender" and "ns1:Busy" resolve
// differently.
std::string Fault(const std::string& code) {
  return "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>" + code +
         "</SOAP-ENV:Value></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">"
         "refused</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>";
}

}  // namespace

// Lets gtest print an SmsAlarmInfo when a comparison of alarm lists fails. It shows only the guid
// and projectId, narrowed to text.
void PrintTo(const SmsAlarmInfo& alarm, std::ostream* out) {
  *out << "{" << NarrowText(alarm.guid) << ", " << NarrowText(alarm.projectId) << "}";
}

namespace {

class ServiceProxyTest : public testing::Test {
 protected:
  // Puts back the process-wide state the tests change: the proxy settings, the connection settings
  // (endpoint and limits), and the permission to make calls. Without ResumeServiceCalls, a test
  // that ran EndServiceCalls would refuse every call made after it.
  void SetUp() override {
    UseProxySettings(SmsProxySettings{});
    ServiceConnectionSettings() = ServiceConnection{};
    ResumeServiceCalls();
  }
  // Running SetUp again keeps limits, proxies and ended calls from leaking into the next test in
  // the same process.
  void TearDown() override { SetUp(); }

  void UseEndpoint(int port) {
    ServiceConnectionSettings().endpoint = "http://127.0.0.1:" + std::to_string(port) + kPath;
  }

  // The header lines a request must carry, in order, for a body of bodyLength bytes.
  static std::string RequestHeader(const std::string& requestLine, int port,
                                   std::size_t bodyLength, const std::string& action,
                                   const std::string& proxyAuthorization = "") {
    // The request line comes first, then the headers in the fixed order the client writes them. A
    // reordered header fails the whole-request comparisons.
    std::string header = requestLine + "\r\n";
    header += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    header += "User-Agent: gSOAP/2.7\r\n";
    header += "Content-Type: application/soap+xml; charset=utf-8\r\n";
    header += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    header += "Connection: close\r\n";
    // Only proxied requests carry this header, placed between Connection and SOAPAction; an empty
    // argument leaves it out.
    if (!proxyAuthorization.empty()) header += "Proxy-Authorization: " + proxyAuthorization + "\r\n";
    // The action goes out quoted and prefixed with the namespace, and the blank line ends the
    // header block.
    header += "SOAPAction: \"" + kNamespace + action + "\"\r\n\r\n";
    return header;
  }

  SmsManager manager_;
};

// Each field is chosen to exercise the encoder. The projectId carries an ampersand, the text
// carries non-ASCII letters, a euro sign, angle brackets and CR LF, and three phones exercise the
// separator.
SmsAlarmRecord SampleAlarm() {
  SmsAlarmRecord alarm;
  alarm.guid = L"{0D4A1B2C-3E4F-5061-7283-94A5B6C7D8E9}";
  alarm.projectId = L"P&1";
  alarm.phones = {L"+491", L"+492", L"+493"};
  alarm.text = L"Grüße € <x>\r\n";
  // Epoch seconds. SampleSendBody expects them as the UTC time shown there, and the
  // grouping-locale test relies on this number being long enough to be grouped.
  alarm.timeToSend = 1700000000;
  return alarm;
}

// The body of the Send request for SampleAlarm, its text followed by tail. A
// carriage return is escaped; a line feed goes out as it is, which every XML reader
// takes as the same character.
std::string SampleSendBody(const std::string& tail = "") {
  // SampleAlarm sets no alarm type, yet Ordinar is expected. The whole expected body, including
  // the leading namespace declarations, must match the client's output exactly.
  return Envelope(
      "<ns1:Send><ns1:alarm>"
      "<ns1:Guid>{0D4A1B2C-3E4F-5061-7283-94A5B6C7D8E9}</ns1:Guid>"
      "<ns1:ProjectId>P&amp;1</ns1:ProjectId>"
      "<ns1:Phones>+491;+492;+493</ns1:Phones>"
      "<ns1:Text>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC &lt;x&gt;&#xD;\n" + tail + "</ns1:Text>"
      "<ns1:AlarmType>Ordinar</ns1:AlarmType>"
      "<ns1:TimeToSend>2023-11-14T22:13:20Z</ns1:TimeToSend>"
      "</ns1:alarm></ns1:Send>");
}

TEST_F(ServiceProxyTest, SendWritesTheServiceHeaderAndBodyExactly) {
  LoopbackHttpServer server(SoapAnswer("<ns1:SendResponse><ns1:SendResult>17</ns1:SendResult>"
                                       "</ns1:SendResponse>"));
  UseEndpoint(server.Port());
  manager_.SendAlarm(SampleAlarm());

  const std::string body = SampleSendBody();
  // The complete request, header and body, is compared as one string, so a single stray byte
  // anywhere fails the test.
  EXPECT_EQ(server.Request(), RequestHeader("POST " + kPath + " HTTP/1.1", server.Port(),
                                            body.size(), "Send") + body);
}

// The program may adopt its user's number format as the global C++ locale; the
// wire format is the service's and stays as it is: the port, the length, the
// send time going out, numbers and times coming back.
TEST_F(ServiceProxyTest, DigitGroupingGlobalLocaleLeavesTheWireAlone) {
  // The probe confirms that the locale really groups digits; otherwise the test would pass without
  // checking anything.
  const CPCommon::Testing::ScopedGroupingLocale locale;
  std::ostringstream probe;
  probe << 1700000000;
  ASSERT_EQ(probe.str(), "1,700,000,000");

  LoopbackHttpServer server(SoapAnswer(
      "<ns1:SendResponse><ns1:SendResult>1234567</ns1:SendResult></ns1:SendResponse>"));
  // A port above 999 has four or more digits, so it would pick up a separator if the Host header
  // were written through the locale.
  ASSERT_GT(server.Port(), 999);
  UseEndpoint(server.Port());
  // Long enough for a length of four digits.
  SmsAlarmRecord alarm = SampleAlarm();
  // The 500 extra characters push the body past 999 bytes (asserted at 158), so Content-Length has
  // a digit group for the locale to break.
  alarm.text += std::wstring(500, L'x');
  manager_.SendAlarm(alarm);
  const std::string body = SampleSendBody(std::string(500, 'x'));
  ASSERT_GT(body.size(), 999u);
  EXPECT_EQ(server.Request(), RequestHeader("POST " + kPath + " HTTP/1.1", server.Port(),
                                            body.size(), "Send") + body);

  // A second peer checks the way back. The numeric AlarmType and the TimeToSend with a fraction
  // and an offset must still parse while the locale groups digits.
  LoopbackHttpServer lister(SoapAnswer(
      "<ns1:GetAlarmsByGuidResponse><ns1:GetAlarmsByGuidResult><ns1:SmsAlarm>"
      "<ns1:Guid>g</ns1:Guid><ns1:ProjectId>p</ns1:ProjectId><ns1:AlarmType>1</ns1:AlarmType>"
      "<ns1:TimeToSend>2023-11-15T00:13:20.5+02:00</ns1:TimeToSend>"
      "</ns1:SmsAlarm></ns1:GetAlarmsByGuidResult></ns1:GetAlarmsByGuidResponse>"));
  UseEndpoint(lister.Port());
  // Only the guid and projectId of each listed alarm reach SmsAlarmInfo.
  EXPECT_EQ(manager_.ListAlarmsByGuid(L"g"), (std::list<SmsAlarmInfo>{{L"g", L"p"}}));
}

TEST_F(ServiceProxyTest, DeleteSendsOnlyTheKeysAndTheEpoch) {
  LoopbackHttpServer server(SoapAnswer("<ns1:DeleteResponse/>"));
  UseEndpoint(server.Port());
  manager_.DeleteAlarm(SampleAlarm());

  // Delete sends no Phones and no Text, and it sends a TimeToSend of epoch zero, even though
  // SampleAlarm carries phones and a send time.
  const std::string body = Envelope(
      "<ns1:Delete><ns1:alarm>"
      "<ns1:Guid>{0D4A1B2C-3E4F-5061-7283-94A5B6C7D8E9}</ns1:Guid>"
      "<ns1:ProjectId>P&amp;1</ns1:ProjectId>"
      "<ns1:AlarmType>Ordinar</ns1:AlarmType>"
      "<ns1:TimeToSend>1970-01-01T00:00:00Z</ns1:TimeToSend>"
      "</ns1:alarm></ns1:Delete>");
  EXPECT_EQ(server.Request(), RequestHeader("POST " + kPath + " HTTP/1.1", server.Port(),
                                            body.size(), "Delete") + body);
}

// An empty text goes out as an empty element (the runtime writes it self-closed).
TEST_F(ServiceProxyTest, PhonesAreJoinedWithoutTrailingSeparator) {
  // An empty list is written as a self-closed element, and an empty phone still adds its
  // separator, giving two in a row.
  const struct {
    std::list<std::wstring> phones;
    std::string wire;
  } cases[] = {
      {{}, "<ns1:Phones/>"},
      {{L"+4915"}, "<ns1:Phones>+4915</ns1:Phones>"},
      {{L"1", L"", L"3"}, "<ns1:Phones>1;;3</ns1:Phones>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    LoopbackHttpServer server(SoapAnswer("<ns1:SendResponse><ns1:SendResult>0</ns1:SendResult>"
                                         "</ns1:SendResponse>"));
    UseEndpoint(server.Port());
    SmsAlarmRecord alarm = SampleAlarm();
    alarm.phones = c.phones;
    manager_.SendAlarm(alarm);
    // The search also fixes the position: Phones must stand between ProjectId and Text.
    EXPECT_NE(server.Request().find("</ns1:ProjectId>" + c.wire + "<ns1:Text>"),
              std::string::npos)
        << server.Request();
  }
}

TEST_F(ServiceProxyTest, ListRequestCarriesTheProjectId) {
  LoopbackHttpServer server(SoapAnswer(
      "<ns1:GetAlarmsByProjectResponse><ns1:GetAlarmsByProjectResult/>"
      "</ns1:GetAlarmsByProjectResponse>"));
  UseEndpoint(server.Port());
  EXPECT_TRUE(manager_.ListAlarmsByProject(L"Grüße €").empty());

  const std::string body = Envelope(
      "<ns1:GetAlarmsByProject><ns1:projectId>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"
      "</ns1:projectId></ns1:GetAlarmsByProject>");
  EXPECT_EQ(server.Request(), RequestHeader("POST " + kPath + " HTTP/1.1", server.Port(),
                                            body.size(), "GetAlarmsByProject") + body);
}

// The cases cover a password that itself contains a colon, and empty credentials, which still
// produce a Basic header.
TEST_F(ServiceProxyTest, ProxyGetsTheAbsoluteUrlAndBasicCredentials) {
  const struct {
    std::string user;
    std::string password;
    std::string authorization;
  } cases[] = {
      {"alice", "s3cret:x", "Basic YWxpY2U6czNjcmV0Ong="},
      {"", "", "Basic Og=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    LoopbackHttpServer proxy(SoapAnswer("<ns1:DeleteResponse/>"));
    // The service itself is never reached: only the proxy listens.
    const int servicePort = LoopbackHttpServer::ClosedPort();
    UseEndpoint(servicePort);
    manager_.SetProxy("127.0.0.1", proxy.Port(), c.user, c.password);
    manager_.DeleteAlarm(SampleAlarm());

    const std::string& request = proxy.Request();
    // The body is not compared here, so its length is taken from what arrived; the first blank
    // line ends the header block.
    const std::size_t bodyStart = request.find("\r\n\r\n") + 4;
    const std::string expected =
        RequestHeader("POST http://127.0.0.1:" + std::to_string(servicePort) + kPath +
                          " HTTP/1.1",
                      servicePort, request.size() - bodyStart, "Delete", c.authorization);
    EXPECT_EQ(request.substr(0, bodyStart), expected);
  }
}

TEST_F(ServiceProxyTest, ClearedOrEmptyProxyHostGoesDirect) {
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "ClearProxy" : "empty host");
    // A proxy at a closed port is set first, so if it were still in use the delete would fail with
    // an exception.
    manager_.SetProxy("127.0.0.1", LoopbackHttpServer::ClosedPort(), "u", "p");
    if (clear) {
      manager_.ClearProxy();
    } else {
      // An empty host counts as no proxy, whatever port and credentials come with it.
      manager_.SetProxy("", 3128, "u", "p");
    }
    LoopbackHttpServer server(SoapAnswer("<ns1:DeleteResponse/>"));
    UseEndpoint(server.Port());
    manager_.DeleteAlarm(SampleAlarm());
    // rfind starting at 0 only checks that the request begins with the direct, path-only request
    // line.
    EXPECT_EQ(server.Request().rfind("POST " + kPath + " HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(server.Request().find("Proxy-Authorization"), std::string::npos);
  }
}

// A delete on a thread of its own: 0 when it went through, else its SOAP error.
std::future<int> DeleteOnItsOwnThread(SmsManager& manager) {
  // The lambda holds the manager by reference, so the manager must outlive the future. Only
  // SmsManException is turned into a number; any other exception reaches the caller of get().
  return std::async(std::launch::async, [&manager] {
    try {
      manager.DeleteAlarm(SampleAlarm());
      return 0;
    } catch (const SmsManException& error) {
      return error.soapError;
    }
  });
}

// Waits until count calls have a connection open; false after about 20 s.
bool CallsConnected(int count) {
  // 2000 ticks of 10 ms give the roughly 20 s bound.
  for (int tick = 0; tick < 2000; ++tick) {
    // Exact equality is required, so a count above the target also keeps the loop waiting.
    if (OpenCallSockets() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The program's end: a call held by a peer that trickles (which no receive limit
// ends, only the exchange limit of two minutes) fails at once as a broken connection,
// and a later call fails before it connects.
TEST_F(ServiceProxyTest, EndingTheCallsCutsTheOneInProgressAndRefusesTheNext) {
  LoopbackHttpServer server(SoapAnswer("<ns1:DeleteResponse/>"), LoopbackHttpServer::Reply::kTrickle);
  UseEndpoint(server.Port());
  std::future<int> held = DeleteOnItsOwnThread(manager_);
  // Waiting for the connection makes EndServiceCalls cut a call that is in progress, rather than
  // one that has not started yet.
  ASSERT_TRUE(CallsConnected(1));
  EndServiceCalls();
  EXPECT_EQ(held.get(), -1);
  EXPECT_EQ(OpenCallSockets(), 0);

  // Bound to port 0 on the loopback address, so the kernel picks the port that getsockname reads
  // back. The socket is non-blocking, so accept4 below returns at once instead of waiting.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  UseEndpoint(ntohs(address.sin_port));
  try {
    manager_.SendAlarm(SampleAlarm());
    ADD_FAILURE() << "no exception";
  } catch (const SmsManException& error) {
    // Send failures carry code 3, and a refused call gives soapError 28 here, before any
    // connection is made.
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.soapError, 28);
  }
  // A connection attempt would sit in the listen backlog and be accepted. A failing accept4
  // therefore shows that the client never connected.
  EXPECT_LT(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0) << "the call connected after the end";
  close(listener);
}

// A proxy change while a call runs (from another thread, as the window thread makes
// it) leaves that call at its proxy and reaches the next call.
TEST_F(ServiceProxyTest, AProxyChangeDuringACallReachesTheNextCall) {
  // This proxy takes the request but never answers, which holds the first call open.
  LoopbackHttpServer first("", LoopbackHttpServer::Reply::kNothing);
  LoopbackHttpServer second(SoapAnswer("<ns1:DeleteResponse/>"));
  UseEndpoint(LoopbackHttpServer::ClosedPort());
  // A short receive limit ends the held call about a second after the first proxy falls silent.
  ServiceConnectionSettings().limits.receive = std::chrono::milliseconds(1000);
  manager_.SetProxy("127.0.0.1", first.Port(), "one", "1");
  std::future<int> held = DeleteOnItsOwnThread(manager_);
  // The proxy change must come after the held call has connected; otherwise that call would
  // already use the second proxy.
  ASSERT_TRUE(CallsConnected(1));
  manager_.SetProxy("127.0.0.1", second.Port(), "two", "2");
  EXPECT_EQ(held.get(), -1);  // the first proxy's silence, after the receive limit
  EXPECT_NE(first.Request().find("Proxy-Authorization: Basic b25lOjE=\r\n"), std::string::npos);
  manager_.DeleteAlarm(SampleAlarm());
  EXPECT_NE(second.Request().find("Proxy-Authorization: Basic dHdvOjI=\r\n"), std::string::npos);
}

// What each kind of failed exchange is reported as; the manager passes the number on.
TEST_F(ServiceProxyTest, FailedCallsReportTheRuntimeErrorNumber) {
  // A SOAP 1.1 envelope sent with status 200 still fails, with 39 in the cases below.
  const std::string soap11 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<DeleteResponse xmlns=\"" + kNamespace + "\"/></soap:Body></soap:Envelope>";
  const std::string html = "<html><body>Not here</body></html>";
  const struct {
    const char* name;
    std::string answer;
    LoopbackHttpServer::Reply reply;
    int soapError;
  } cases[] = {
      {"Sender fault", SoapAnswer(Fault("SOAP-ENV:Sender"), 500), LoopbackHttpServer::Reply::kWhole, 1},
      {"Receiver fault", SoapAnswer(Fault("SOAP-ENV:Receiver"), 500), LoopbackHttpServer::Reply::kWhole, 2},
      {"other fault code", SoapAnswer(Fault("ns1:Busy"), 500), LoopbackHttpServer::Reply::kWhole, 12},
      {"HTML page 404", LoopbackHttpServer::Answer(404, "text/html", html), LoopbackHttpServer::Reply::kWhole, 404},
      {"SOAP 1.1 envelope", LoopbackHttpServer::Answer(200, "text/xml; charset=utf-8", soap11), LoopbackHttpServer::Reply::kWhole, 39},
      {"closed early", SoapAnswer("<ns1:DeleteResponse/>"), LoopbackHttpServer::Reply::kTruncated, -1},
      {"no answer within the limit", "", LoopbackHttpServer::Reply::kNothing, -1},
  };
  // A short receive limit lets the case with no answer end after 300 ms instead of the default
  // limit.
  ServiceConnectionSettings().limits.receive = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(c.answer, c.reply);
    UseEndpoint(server.Port());
    try {
      manager_.DeleteAlarm(SampleAlarm());
      ADD_FAILURE() << "no exception";
    } catch (const SmsManException& error) {
      // Delete failures carry code 4. The message stays empty and the number alone describes the
      // failure.
      EXPECT_EQ(error.code, 4);
      EXPECT_EQ(error.soapError, c.soapError);
      EXPECT_TRUE(error.message.empty());
    }
  }
}

const std::string kSoap12Envelope = "http://www.w3.org/2003/05/soap-envelope";

// A fault answer with status 500 whose envelope elements carry the given prefix.
// code: the children of Code; declarations: more attributes of the Envelope.
std::string FaultAnswer(const std::string& prefix, const std::string& code,
                        const std::string& declarations = "") {
  // Helpers that write the start and end tags of a named element under the chosen prefix.
  const auto open = [&](const char* name) { return "<" + prefix + ":" + name + ">"; };
  const auto close = [&](const char* name) { return "</" + prefix + ":" + name + ">"; };
  // The prefix is bound to the SOAP 1.2 namespace on the Envelope. Any extra declarations go into
  // the same start tag, so they apply throughout the answer.
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + prefix + ":Envelope xmlns:" + prefix +
      "=\"" + kSoap12Envelope + "\"" + declarations + ">" + open("Body") +
      open("Fault") + open("Code") + code + close("Code") + open("Reason") + "<" + prefix +
      ":Text xml:lang=\"en\">refused" + close("Text") + close("Reason") + close("Fault") +
      close("Body") + close("Envelope");
  return LoopbackHttpServer::Answer(500, "application/soap+xml; charset=utf-8", envelope);
}

std::string CodeValue(const std::string& prefix, const std::string& value,
                      const std::string& attributes = "") {
  // The attributes go inside the Value start tag, so declarations placed there apply to the
  // value's own text.
  return "<" + prefix + ":Value" + attributes + ">" + value + "</" + prefix + ":Value>";
}

class FaultCodeTest : public ServiceProxyTest {
 protected:
  // The SOAP error number that a Delete answered with this fault is thrown with.
  int DeleteFailsWith(const std::string& answer) {
    LoopbackHttpServer server(answer);
    UseEndpoint(server.Port());
    try {
      manager_.DeleteAlarm(SampleAlarm());
    } catch (const SmsManException& error) {
      EXPECT_EQ(error.code, 4);
      EXPECT_TRUE(error.message.empty());
      return error.soapError;
    }
    // This line is reached only when DeleteAlarm returned normally. Returning 0 makes the caller's
    // comparison fail too.
    ADD_FAILURE() << "no exception";
    return 0;
  }
};

// The code of a fault is a qualified name: what counts is the namespace its prefix
// is bound to, not the prefix, so the prefixes services commonly use read the same
// as the one this client writes.
TEST_F(FaultCodeTest, EveryCodeUnderEveryEnvelopePrefix) {
  // Client and Server read like Sender and Receiver, and a Code with no Value counts the same as
  // Receiver (2).
  const struct {
    const char* local;  // nullptr: a Code without Value
    int soapError;
  } codes[] = {
      {"Sender", 1},         {"Client", 1},
      {"Receiver", 2},       {"Server", 2},
      {"MustUnderstand", 8}, {"VersionMismatch", 39},
      {"DataEncodingUnknown", 12}, {nullptr, 2},
  };
  for (const std::string prefix : {"soap", "env", "SOAP-ENV"}) {
    for (const auto& code : codes) {
      SCOPED_TRACE(prefix + ":" + (code.local != nullptr ? code.local : "(no value)"));
      // The value uses the same prefix as the envelope, which is always bound to the SOAP 1.2
      // namespace here.
      const std::string value =
          code.local != nullptr ? CodeValue(prefix, prefix + ":" + code.local) : "";
      EXPECT_EQ(DeleteFailsWith(FaultAnswer(prefix, value)), code.soapError);
    }
  }
}

// The "SOAP-ENV bound elsewhere" case still gives 1 because the value uses env, so no prefix is
// treated specially. With subcodes, only the top-level Value counts, and a Code whose only child
// is a Subcode counts as no Value (2).
TEST_F(FaultCodeTest, CodeValueIsResolvedWhereItStands) {
  const std::string ns1 = " xmlns:ns1=\"" + kNamespace + "\"";
  const struct {
    const char* name;
    std::string answer;
    int soapError;
  } cases[] = {
      {"prefix declared on the value itself",
       FaultAnswer("env", CodeValue("env", "c:Sender", " xmlns:c=\"" + kSoap12Envelope + "\"")), 1},
      {"default namespace of the value",
       FaultAnswer("env", CodeValue("env", "Receiver", " xmlns=\"" + kSoap12Envelope + "\"")), 2},
      {"unprefixed without default namespace", FaultAnswer("env", CodeValue("env", "Sender")), 12},
      {"undeclared prefix", FaultAnswer("env", CodeValue("env", "SOAP-ENV:Sender")), 12},
      {"undeclared prefix under SOAP-ENV",
       FaultAnswer("SOAP-ENV", CodeValue("SOAP-ENV", "soap:Sender")), 12},
      {"prefix bound to another namespace",
       FaultAnswer("env", CodeValue("env", "x:Receiver", " xmlns:x=\"urn:other\"")), 12},
      {"SOAP-ENV bound to another namespace",
       FaultAnswer("env", CodeValue("env", "env:Sender"), " xmlns:SOAP-ENV=\"urn:other\""), 1},
      {"service code", FaultAnswer("soap", CodeValue("soap", "ns1:Busy"), ns1), 12},
      {"subcode under Sender",
       FaultAnswer("soap", CodeValue("soap", "soap:Sender") + "<soap:Subcode>" +
                               CodeValue("soap", "soap:Receiver") + "</soap:Subcode>"), 1},
      {"service subcode under Receiver",
       FaultAnswer("soap", CodeValue("soap", "soap:Receiver") + "<soap:Subcode>" +
                               CodeValue("soap", "ns1:Busy") + "</soap:Subcode>", ns1), 2},
      {"subcode without value",
       FaultAnswer("soap", "<soap:Subcode>" + CodeValue("soap", "soap:Sender") + "</soap:Subcode>"),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeleteFailsWith(c.answer), c.soapError);
  }
}

// An answer whose Body lacks the response element did not do what was asked,
// though no fault says so: reading it ends at the Body's end (6).
TEST_F(ServiceProxyTest, AnswerWithoutItsResponseElementFails) {
  // Each operation reports its own code: send 3, delete 4, list by project 5.
  const struct {
    const char* name;
    std::function<void(SmsManager&)> call;
    int code;
  } cases[] = {
      {"send", [](SmsManager& manager) { manager.SendAlarm(SampleAlarm()); }, 3},
      {"delete", [](SmsManager& manager) { manager.DeleteAlarm(SampleAlarm()); }, 4},
      {"by project", [](SmsManager& manager) { manager.ListAlarmsByProject(L"p"); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The Body is empty, so no response element appears, even though the status is 200.
    LoopbackHttpServer server(SoapAnswer(""));
    UseEndpoint(server.Port());
    try {
      c.call(manager_);
      ADD_FAILURE() << "no exception";
    } catch (const SmsManException& error) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.soapError, 6);
    }
  }
}

// A peer that sends a byte now and then never trips the receive limit; the limit on
// the whole exchange still ends the call.
TEST_F(ServiceProxyTest, AnswerThatNeverEndsRunsIntoTheExchangeLimit) {
  LoopbackHttpServer server(SoapAnswer("<ns1:DeleteResponse/>"),
                            LoopbackHttpServer::Reply::kTrickle);
  UseEndpoint(server.Port());
  // The receive limit is longer than the exchange limit and longer than the pauses between
  // trickled bytes. Only the 1 s exchange limit can end this call.
  ServiceConnectionSettings().limits.receive = std::chrono::milliseconds(2000);
  ServiceConnectionSettings().limits.exchange = std::chrono::milliseconds(1000);
  try {
    manager_.DeleteAlarm(SampleAlarm());
    ADD_FAILURE() << "no exception";
  } catch (const SmsManException& error) {
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.soapError, -1);
  }
}

TEST_F(ServiceProxyTest, ClosedPortIsError28AndLeavesTheProxySettings) {
  const int closed = LoopbackHttpServer::ClosedPort();
  // The proxy points at a closed port, so the connection to it is refused.
  manager_.SetProxy("127.0.0.1", closed, "u", "p");
  try {
    manager_.SendAlarm(SampleAlarm());
    ADD_FAILURE() << "no exception";
  } catch (const SmsManException& error) {
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.soapError, 28);
  }
  // A failed call keeps every proxy field as SetProxy set it.
  EXPECT_EQ(CurrentProxySettings().host, "127.0.0.1");
  EXPECT_EQ(CurrentProxySettings().port, closed);
  EXPECT_EQ(CurrentProxySettings().user, "u");
  EXPECT_EQ(CurrentProxySettings().password, "p");
}

// Writing to a peer that has gone must fail the call, not raise SIGPIPE and end
// the whole program.
TEST_F(ServiceProxyTest, PeerThatHangsUpFailsTheCallWithoutSignal) {
  LoopbackHttpServer server("", LoopbackHttpServer::Reply::kHangUp);
  UseEndpoint(server.Port());
  // The send limit bounds the write in case the peer stops reading without closing.
  ServiceConnectionSettings().limits.send = std::chrono::milliseconds(2000);
  // More than the socket buffers hold, so the client is still writing when the
  // peer closes.
  SmsAlarmRecord alarm = SampleAlarm();
  // 4 << 20 is 4,194,304 characters, each one byte in UTF-8, so the body is over 4 MiB.
  alarm.text.assign(4 << 20, L'x');
  try {
    manager_.SendAlarm(alarm);
    ADD_FAILURE() << "no exception";
  } catch (const SmsManException& error) {
    EXPECT_EQ(error.code, 3);
    // Only the fact of a failure is pinned; the exact number may depend on where in the write the
    // hang-up lands.
    EXPECT_NE(error.soapError, 0);
  }
}

// The context keeps copies: a later SetProxy or ClearProxy cannot pull the texts
// from under a proxy that is still in use.
TEST_F(ServiceProxyTest, ProxyContextOwnsItsProxyTexts) {
  manager_.SetProxy("proxy.one", 3128, "first", "secret");
  // The proxy is created while the first settings hold; the later changes must leave its fields as
  // they were.
  const std::shared_ptr<SmsWebServiceSoapProxy> proxy = CreateServiceProxy();
  // These longer texts are meant to make the stored settings replace their buffers; the proxy's
  // fields must not point into them.
  manager_.SetProxy("a.much.longer.proxy.host.name.that.reallocates", 8080,
                    "a user name long enough to reallocate", "another password, also long");
  manager_.ClearProxy();
  EXPECT_STREQ(proxy->proxy_host, "proxy.one");
  EXPECT_EQ(proxy->proxy_port, 3128);
  EXPECT_STREQ(proxy->proxy_userid, "first");
  EXPECT_STREQ(proxy->proxy_passwd, "secret");
}

TEST_F(ServiceProxyTest, AnswerLargerThanTheCapFails) {
  std::string items;
  // Each item is 51 bytes, so 2000 items make 102,000 bytes, well past the 4096-byte cap set
  // below.
  for (int i = 0; i < 2000; ++i) items += "<ns1:SmsAlarm><ns1:Guid>g</ns1:Guid></ns1:SmsAlarm>";
  LoopbackHttpServer server(SoapAnswer("<ns1:GetAlarmsByGuidResponse><ns1:GetAlarmsByGuidResult>" +
                                       items + "</ns1:GetAlarmsByGuidResult>"
                                       "</ns1:GetAlarmsByGuidResponse>"));
  UseEndpoint(server.Port());
  ServiceConnectionSettings().limits.maxAnswerBytes = 4096;
  try {
    manager_.ListAlarmsByGuid(L"g");
    ADD_FAILURE() << "no exception";
  } catch (const SmsManException& error) {
    // List failures carry code 5; the exact soapError for an oversized answer is not pinned.
    EXPECT_EQ(error.code, 5);
    EXPECT_NE(error.soapError, 0);
  }
}

// Field order inside an item does not matter, and a nil item is dropped. Absent fields become
// empty strings, and unknown children (even nested ones) are skipped.
TEST_F(ServiceProxyTest, ListAnswersAreReadForgivingly) {
  const struct {
    const char* name;
    std::string result;
    std::list<SmsAlarmInfo> alarms;
  } cases[] = {
      {"two items in order",
       "<ns1:GetAlarmsByGuidResult><ns1:SmsAlarm><ns1:Guid>a</ns1:Guid><ns1:ProjectId>p"
       "</ns1:ProjectId></ns1:SmsAlarm><ns1:SmsAlarm><ns1:ProjectId>q</ns1:ProjectId>"
       "<ns1:Guid>b</ns1:Guid></ns1:SmsAlarm></ns1:GetAlarmsByGuidResult>",
       {{L"a", L"p"}, {L"b", L"q"}}},
      {"nil item skipped, missing fields empty",
       "<ns1:GetAlarmsByGuidResult><ns1:SmsAlarm xsi:nil=\"true\"/><ns1:SmsAlarm>"
       "<ns1:Text>t</ns1:Text></ns1:SmsAlarm></ns1:GetAlarmsByGuidResult>",
       {{L"", L""}}},
      {"unknown child skipped, UTF-8 widened",
       "<ns1:GetAlarmsByGuidResult><ns1:SmsAlarm><ns1:Extra><x>1</x></ns1:Extra>"
       "<ns1:Guid>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</ns1:Guid></ns1:SmsAlarm>"
       "</ns1:GetAlarmsByGuidResult>",
       {{L"Grüße €", L""}}},
      {"empty result", "<ns1:GetAlarmsByGuidResult></ns1:GetAlarmsByGuidResult>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(SoapAnswer("<ns1:GetAlarmsByGuidResponse>" + c.result +
                                         "</ns1:GetAlarmsByGuidResponse>"));
    UseEndpoint(server.Port());
    EXPECT_EQ(manager_.ListAlarmsByGuid(L"a"), c.alarms);
  }
}

// Unlike an empty Body (soapError 6), a response element without its Result element fails with
// soapError 0.
TEST_F(ServiceProxyTest, ListAnswerWithoutResultIsCode5WithoutSoapError) {
  LoopbackHttpServer server(SoapAnswer("<ns1:GetAlarmsByProjectResponse/>"));
  UseEndpoint(server.Port());
  try {
    manager_.ListAlarmsByProject(L"p");
    ADD_FAILURE() << "no exception";
  } catch (const SmsManException& error) {
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(error.soapError, 0);
  }
}

}  // namespace
}  // namespace CorvantiPellora::Textwire
