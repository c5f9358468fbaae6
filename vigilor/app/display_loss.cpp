#include "vigilor/app/display_loss.h"

#include <unistd.h>

#include <atomic>
#include <utility>

namespace CorvantiPellora::Tocsinet {
namespace {

QtMessageHandler previousHandler = nullptr;
std::function<void()> lossHandler;
std::atomic<bool> lossHeard{false};

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (previousHandler != nullptr) previousHandler(type, context, text);
  if (!DisplayLoss::IsLossMessage(type, text) || !lossHandler) return;
  // A second thread that saw the loss waits here for the first one's end rather than
  // go on to Qt's exit under it.
  if (lossHeard.exchange(true)) {
    for (;;) pause();
  }
  lossHandler();
}

}  // namespace

DisplayLoss::DisplayLoss(std::function<void()> onLoss) {
  lossHandler = std::move(onLoss);
  lossHeard.store(false);
  previousHandler = qInstallMessageHandler(OnQtMessage);
}

DisplayLoss::~DisplayLoss() {
  qInstallMessageHandler(previousHandler);
  previousHandler = nullptr;
  lossHandler = nullptr;
}

// Both of the platform's lines: the one of its event reader ("The X11 connection
// broke (error 1). Did the X11 server die?") and the one of its Xlib I/O error
// handler ("The X11 connection broke: I/O error (code 1)").
bool DisplayLoss::IsLossMessage(QtMsgType type, const QString& text) {
  return (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) &&
         text.startsWith(QLatin1String("The X11 connection broke"));
}

}  // namespace CorvantiPellora::Tocsinet
