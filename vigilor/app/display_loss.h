#pragma once

#include <functional>

#include <QString>
#include <QtGlobal>

namespace CorvantiPellora::Tocsinet {

// The display goes away (the desktop ends its session by ending the X server): Qt's
// X11 platform says "The X11 connection broke ..." and ends the process with exit(1)
// from where it noticed, within milliseconds, without the event loop ending. This
// hears that line (a Qt message handler before the one found, which still writes it)
// and calls onLoss on the thread that said it, once; onLoss must end the process
// itself, before Qt's exit runs the static destructors under the running threads.
//
// One object at a time; the message handler found is put back when it goes.
class DisplayLoss {
 public:
  explicit DisplayLoss(std::function<void()> onLoss);
  DisplayLoss(const DisplayLoss&) = delete;
  DisplayLoss& operator=(const DisplayLoss&) = delete;
  ~DisplayLoss();

  // Whether Qt's message says that the connection to the display broke.
  static bool IsLossMessage(QtMsgType type, const QString& text);
};

}  // namespace CorvantiPellora::Tocsinet
