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

 private:
  void Drain();

  std::function<void(int)> onSignal_;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace CorvantiPellora::Tocsinet
