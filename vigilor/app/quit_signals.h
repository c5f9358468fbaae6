#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace CorvantiPellora::Tocsinet {

// SIGTERM, SIGINT and SIGHUP as a call on the Qt event loop: the handler only writes
// the signal's number into a pipe (all it may do), and a notifier on the pipe's read
// end calls onSignal on the thread that made this object, inside its event loop. A
// signal that comes before the loop runs is handled once it does.
//
// Once the end has begun (the first of these signals, or BeginEnd for any other
// quit), the pipe is no longer read: a further SIGTERM, SIGINT or SIGHUP then ends
// the process at once, killed by that signal, without waiting for mail or an SMS
// call. Only the settings are waited for: a signal that comes while they are being
// written ends the process as soon as they are (SettingsWritten), so that a quick
// second ^C never loses them.
//
// One object at a time; it puts back the dispositions it found when it goes. Throws
// std::system_error when the pipe or a handler cannot be set up.
class QuitSignals {
 public:
  explicit QuitSignals(std::function<void(int signalNumber)> onSignal);
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;
  ~QuitSignals();

  // The signals handled.
  static constexpr int kSignals[] = {15, 2, 1};  // SIGTERM, SIGINT, SIGHUP

  // The program has begun to end: from now on a signal ends it (see above).
  static void BeginEnd();
  // The settings are written: a signal that came since BeginEnd ends the process
  // now, and any later one at once.
  static void SettingsWritten();

 private:
  void Drain();

  std::function<void(int)> onSignal_;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace CorvantiPellora::Tocsinet
