#pragma once

struct soap;

namespace CorvantiPellora::Textwire {

// The connections of the service calls in progress, so that the program's end can
// cut a call short from another thread instead of waiting out its limits (a proxy
// that trickles a byte now and then holds a call for minutes).
//
// WatchCallSockets makes a context record each connection it opens and forget it
// just before it closes it, under one lock, so that a cut never reaches a
// descriptor that has been closed and handed out again.
void WatchCallSockets(struct soap* context);

// Shuts down every connection of a call in progress (the call fails at once, as on a
// broken connection) and makes every later call fail before it connects. For the
// program's end; there is no way back but ResumeServiceCalls.
void EndServiceCalls();
// Calls may connect again (tests).
void ResumeServiceCalls();
// Connections of calls in progress (tests).
int OpenCallSockets();

}  // namespace CorvantiPellora::Textwire
