#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "textwire/generated/client/soapSmsWebServiceSoapProxy.h"

namespace CorvantiPellora::Textwire {

// Bounds of one service call. The program's exit waits for the threads that make
// these calls, so none may block for ever; a call that runs into a limit fails
// like a broken connection (-1).
struct ServiceLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds send{30000};
  std::chrono::milliseconds receive{30000};
  // Sending or receiving one message, in whole seconds (rounded up): a peer that
  // trickles bytes never trips the receive limit, yet cannot hold a call for ever.
  std::chrono::milliseconds exchange{120000};
  std::uint64_t maxAnswerBytes = 8u << 20;
};

// Where and how calls are made. endpoint empty: the built-in endpoint. Process-wide
// like the proxy settings, with the same rule: never changed during a call.
struct ServiceConnection {
  std::string endpoint;
  ServiceLimits limits;
};
ServiceConnection& ServiceConnectionSettings();

// The namespace table of every request and answer, in the order of the
// declarations on the wire.
extern const struct Namespace* const kServiceNamespaces;

// A new proxy with its own context, set up for one call: the namespace table,
// UTF-8 texts, the limits, no SIGPIPE, the request header lines the service
// expects and, when a proxy host is set, a copy of the proxy settings that the
// context owns. Nothing of it is reused by a later call.
std::shared_ptr<SmsWebServiceSoapProxy> CreateServiceProxy();

// A response object that remembers whether its element was read. The runtime of
// this platform takes a Body without the response element for a success; the
// service's answer must hold it.
template <class Response>
class ServiceAnswer final : public Response {
 public:
  void* soap_get(struct soap* context, const char* tag, const char* type) override {
    void* read = Response::soap_get(context, tag, type);
    readError_ = read != nullptr ? SOAP_OK : context->error;
    return read;
  }
  // What reading the response element failed with; SOAP_OK once it was read.
  int ReadError() const { return readError_; }

 private:
  int readError_ = SOAP_NO_TAG;
};

// The error number of a finished call: the service speaks SOAP 1.2 only, so an
// answer in a SOAP 1.1 envelope is a version mismatch (39) whatever it held; a
// call that returned success without reading its response element failed as
// that reading did. A fault's number follows its code value compared by namespace
// name and local name, whatever prefix the answer bound: Sender or Client 1,
// Receiver or Server 2, MustUnderstand 8, VersionMismatch 39, any other 12, none 2.
int ServiceCallError(const SmsWebServiceSoapProxy& proxy, int soapError, int readError);

// Makes a client context write the request header lines the service expects:
// User-Agent "gSOAP/2.7", the bare SOAP 1.2 Content-Type and the action in a
// SOAPAction line of its own, after all other lines.
void UseServiceHeaderLines(struct soap* context);

}  // namespace CorvantiPellora::Textwire
