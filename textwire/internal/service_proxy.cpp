#include "textwire/internal/service_proxy.h"

#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include "common/export.h"
#include "textwire/internal/call_sockets.h"
#include "textwire/internal/sms_proxy_settings.h"

// libgsoap++ starts every context with the table of this name, so it is the
// library's one table and stays visible.
CP_EXPORT struct Namespace namespaces[] = {
    // The SOAP 1.1 envelope is recognised only so that such an answer can be told
    // apart and refused (ServiceCallError); the runtime would otherwise take it for
    // plain XML and report a tag mismatch.
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/",
     nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", nullptr, nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns2", CP_SMS_SERVICE_NAMESPACE "SmsWebServiceSoap", nullptr, nullptr},
    {"ns1", CP_SMS_SERVICE_NAMESPACE, nullptr, nullptr},
    {"ns3", CP_SMS_SERVICE_NAMESPACE "SmsWebServiceSoap12", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

namespace CorvantiPellora::Textwire {

const struct Namespace* const kServiceNamespaces = namespaces;

namespace {

using PostHeaderFunction = int (*)(struct soap*, const char*, const char*);

// The runtime's own header writer; every context starts with the same one.
PostHeaderFunction stockPostHeader = nullptr;
std::once_flag stockPostHeaderFound;

// The service's clients write the SOAP 1.2 content type without the action and
// name the action in a SOAPAction line after all others; the runtime of this
// platform folds the action into the content type and names itself 2.8.
int PostServiceHeader(struct soap* context, const char* key, const char* value) {
  if (key == nullptr) {
    if (context->action != nullptr) {
      const std::string quoted = std::string("\"") + context->action + "\"";
      if (const int error = stockPostHeader(context, "SOAPAction", quoted.c_str())) return error;
    }
    return stockPostHeader(context, nullptr, nullptr);
  }
  if (std::strcmp(key, "User-Agent") == 0) return stockPostHeader(context, key, "gSOAP/2.7");
  if (std::strcmp(key, "Content-Type") == 0) {
    return stockPostHeader(context, key, "application/soap+xml; charset=utf-8");
  }
  if (std::strcmp(key, "SOAPAction") == 0) return SOAP_OK;  // written last, above
  return stockPostHeader(context, key, value);
}

// gSOAP takes positive time-outs as seconds and negative ones as microseconds.
int ToSoapTimeout(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return 0;
  return -static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
}

// The runtime heeds the limit on a whole exchange in whole seconds only.
int ToSoapSeconds(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limit).count());
}

constexpr std::string_view kSoap12EnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";

struct QualifiedName {
  std::string_view namespaceName;
  std::string_view localName;
};

// A QName as the runtime stores it once read: a prefix bound to a namespace of the
// table is replaced by the table's prefix, any other namespace name is written out
// in quotes ("urn:x":Busy, and "":Busy for none). The runtime's own fault check
// then looks that table prefix up among the answer's declarations, so it misses
// every fault whose answer does not happen to use the table's prefix; the table
// itself is what the prefix must be resolved against.
QualifiedName ResolveReadQName(const struct soap& context, std::string_view text) {
  if (text.starts_with('"')) {
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return {{}, text};
    return {text.substr(1, close - 1), text.substr(close + 2)};
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {{}, text};
  const std::string_view prefix = text.substr(0, colon);
  for (const struct Namespace* row = context.local_namespaces; row != nullptr && row->id != nullptr;
       ++row) {
    if (prefix == row->id) return {row->ns != nullptr ? row->ns : "", text.substr(colon + 1)};
  }
  return {{}, text.substr(colon + 1)};
}

bool IsFaultError(int soapError) {
  return soapError == SOAP_CLI_FAULT || soapError == SOAP_SVR_FAULT ||
         soapError == SOAP_MUSTUNDERSTAND || soapError == SOAP_VERSIONMISMATCH ||
         soapError == SOAP_FAULT;
}

// The error number of the fault the service sent, from the value of its Code; a
// Subcode refines the code and does not change the number.
int FaultCodeError(const struct soap& context) {
  const struct SOAP_ENV__Code* code = context.fault->SOAP_ENV__Code;
  if (code == nullptr || code->SOAP_ENV__Value == nullptr) return SOAP_SVR_FAULT;
  const QualifiedName name = ResolveReadQName(context, code->SOAP_ENV__Value);
  if (name.namespaceName != kSoap12EnvelopeNamespace) return SOAP_FAULT;
  if (name.localName == "Receiver" || name.localName == "Server") return SOAP_SVR_FAULT;
  if (name.localName == "Sender" || name.localName == "Client") return SOAP_CLI_FAULT;
  if (name.localName == "MustUnderstand") return SOAP_MUSTUNDERSTAND;
  if (name.localName == "VersionMismatch") return SOAP_VERSIONMISMATCH;
  return SOAP_FAULT;
}

// The proxy texts live as long as the context that points at them, so a later
// SetProxy or ClearProxy can never leave the context with dangling pointers.
class OwnedServiceProxy final : public SmsWebServiceSoapProxy {
 public:
  OwnedServiceProxy() : SmsWebServiceSoapProxy(SOAP_C_UTFSTRING) {}

  std::string endpoint;
  std::string proxyHost;
  std::string proxyUser;
  std::string proxyPassword;
};

}  // namespace

ServiceConnection& ServiceConnectionSettings() {
  static ServiceConnection connection;
  return connection;
}

void UseServiceHeaderLines(struct soap* context) {
  std::call_once(stockPostHeaderFound, [context] { stockPostHeader = context->fposthdr; });
  context->fposthdr = PostServiceHeader;
}

int ServiceCallError(const SmsWebServiceSoapProxy& proxy, int soapError, int readError) {
  if (proxy.version == 1) return SOAP_VERSIONMISMATCH;
  if (soapError == SOAP_OK) return readError;
  // The Body held something else than the response, which the runtime read as a
  // fault; its number is taken again from the code. Any other number (no fault
  // readable, or the message broken after it) stands. An answer that declares the
  // SOAP 1.1 namespace anywhere was refused above, so the table's envelope prefix
  // here stands for SOAP 1.2's namespace alone.
  if (readError == SOAP_TAG_MISMATCH && proxy.fault != nullptr && IsFaultError(soapError)) {
    return FaultCodeError(proxy);
  }
  return soapError;
}

std::shared_ptr<SmsWebServiceSoapProxy> CreateServiceProxy() {
  auto proxy = std::make_shared<OwnedServiceProxy>();
  soap_set_namespaces(proxy.get(), kServiceNamespaces);
  UseServiceHeaderLines(proxy.get());
  WatchCallSockets(proxy.get());

  const ServiceConnection& connection = ServiceConnectionSettings();
  if (!connection.endpoint.empty()) {
    proxy->endpoint = connection.endpoint;
    proxy->soap_endpoint = proxy->endpoint.c_str();
  }
  proxy->socket_flags = MSG_NOSIGNAL;
  proxy->connect_timeout = ToSoapTimeout(connection.limits.connect);
  proxy->send_timeout = ToSoapTimeout(connection.limits.send);
  proxy->recv_timeout = ToSoapTimeout(connection.limits.receive);
  proxy->transfer_timeout = ToSoapSeconds(connection.limits.exchange);
  proxy->recv_maxlength = connection.limits.maxAnswerBytes;

  const SmsProxySettings settings = CurrentProxySettings();
  if (!settings.host.empty()) {
    proxy->proxyHost = settings.host;
    proxy->proxyUser = settings.user;
    proxy->proxyPassword = settings.password;
    proxy->proxy_host = proxy->proxyHost.c_str();
    proxy->proxy_port = settings.port;
    proxy->proxy_userid = proxy->proxyUser.c_str();
    proxy->proxy_passwd = proxy->proxyPassword.c_str();
  }
  return proxy;
}

}  // namespace CorvantiPellora::Textwire
