/*
 * Routes every watched context's connects and closes through one process-wide record, so
 * EndServiceCalls on another thread can shut down the live connections and bar new ones.
 * WatchCallSockets takes the runtime's hooks from the first context and must run before that
 * context connects. The open set and the ended flag are only read or changed under one lock.
 */
#include "textwire/internal/call_sockets.h"

#include <sys/socket.h>

#include <mutex>
#include <set>

#include <stdsoap2.h>

namespace CorvantiPellora::Textwire {
namespace {

using OpenFunction = SOAP_SOCKET (*)(struct soap*, const char*, const char*, int);
using CloseFunction = int (*)(struct soap*, SOAP_SOCKET);

// The runtime's own functions; every context starts with the same ones.
OpenFunction stockOpen = nullptr;
CloseFunction stockClose = nullptr;
std::once_flag stockFound;

struct Calls {
  std::mutex lock;
  std::set<SOAP_SOCKET> open;
  bool ended = false;
};

Calls& TheCalls() {
  static Calls calls;
  return calls;
}

SOAP_SOCKET OpenWatched(struct soap* context, const char* endpoint, const char* host, int port) {
  Calls& calls = TheCalls();
  {
    std::lock_guard guard(calls.lock);
    if (calls.ended) {
      context->error = SOAP_TCP_ERROR;
      return SOAP_INVALID_SOCKET;
    }
  }
  // Connects without the lock, so a slow connect cannot hold up EndServiceCalls; the flag is
  // checked again afterwards.
  const SOAP_SOCKET socket = stockOpen(context, endpoint, host, port);
  if (soap_valid_socket(socket)) {
    std::lock_guard guard(calls.lock);
    calls.open.insert(socket);
    // The end came while this call connected.
    if (calls.ended) ::shutdown(socket, SHUT_RDWR);
  }
  return socket;
}

int CloseWatched(struct soap* context, SOAP_SOCKET socket) {
  Calls& calls = TheCalls();
  std::lock_guard guard(calls.lock);
  // Erasing before closing, under the same lock a shutdown takes, keeps a cut from reaching a
  // closed descriptor.
  calls.open.erase(socket);
  return stockClose(context, socket);
}

}  // namespace

void WatchCallSockets(struct soap* context) {
  std::call_once(stockFound, [context] {
    stockOpen = context->fopen;
    stockClose = context->fclosesocket;
  });
  context->fopen = OpenWatched;
  context->fclosesocket = CloseWatched;
}

void EndServiceCalls() {
  Calls& calls = TheCalls();
  std::lock_guard guard(calls.lock);
  calls.ended = true;
  for (const SOAP_SOCKET socket : calls.open) ::shutdown(socket, SHUT_RDWR);
}

void ResumeServiceCalls() {
  Calls& calls = TheCalls();
  std::lock_guard guard(calls.lock);
  calls.ended = false;
}

int OpenCallSockets() {
  Calls& calls = TheCalls();
  std::lock_guard guard(calls.lock);
  return static_cast<int>(calls.open.size());
}

}  // namespace CorvantiPellora::Textwire
