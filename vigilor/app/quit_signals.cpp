#include "vigilor/app/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace CorvantiPellora::Tocsinet {
namespace {

static_assert(SIGTERM == 15 && SIGINT == 2 && SIGHUP == 1);

std::atomic<int> signalPipe{-1};
struct sigaction previous[std::size(QuitSignals::kSignals)];

// What the handler may look at: lock-free atomics only.
std::atomic<bool> signalled{false};     // a signal has been handed to the loop
std::atomic<bool> ending{false};        // BeginEnd ran
std::atomic<bool> settingsDone{false};  // SettingsWritten ran
std::atomic<int> endingSignal{0};       // a signal that came during the end
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Async-signal-safe: the default disposition, then the signal again, which ends the
// process as soon as the handler (if any) returns.
void EndBySignal(int signalNumber) {
  static constexpr char kLine[] = "vigilor: a second signal ends the program without waiting for mail or SMS\n";
  [[maybe_unused]] const ssize_t said = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signalNumber, &fallback, nullptr);
  raise(signalNumber);
}

extern "C" void WriteSignal(int signalNumber) {
  const int saved = errno;
  if (ending.load() || signalled.exchange(true)) {
    // Dekker's order: the end sees this signal, or this handler sees the settings
    // written.
    endingSignal.store(signalNumber);
    if (settingsDone.load()) EndBySignal(signalNumber);
    errno = saved;
    return;
  }
  const int descriptor = signalPipe.load();
  if (descriptor >= 0) {
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe holds a quit already.
    [[maybe_unused]] const ssize_t written = write(descriptor, &number, 1);
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "the signal pipe cannot be made");
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
  signalPipe.store(writeEnd_);
  struct sigaction action {};
  action.sa_handler = &WriteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t at = 0; at < std::size(kSignals); ++at) {
    if (sigaction(kSignals[at], &action, &previous[at]) != 0) {
      const int error = errno;
      for (std::size_t back = 0; back < at; ++back) sigaction(kSignals[back], &previous[back], nullptr);
      signalPipe.store(-1);
      notifier_.reset();
      close(readEnd_);
      close(writeEnd_);
      throw std::system_error(error, std::generic_category(), "a signal handler cannot be set");
    }
  }
}

QuitSignals::~QuitSignals() {
  for (std::size_t at = 0; at < std::size(kSignals); ++at) sigaction(kSignals[at], &previous[at], nullptr);
  signalPipe.store(-1);
  notifier_.reset();
  close(readEnd_);
  close(writeEnd_);
}

void QuitSignals::BeginEnd() { ending.store(true); }

void QuitSignals::SettingsWritten() {
  ending.store(true);
  settingsDone.store(true);
  if (const int signalNumber = endingSignal.load()) EndBySignal(signalNumber);
}

void QuitSignals::Drain() {
  unsigned char numbers[64];
  for (;;) {
    const ssize_t got = read(readEnd_, numbers, sizeof numbers);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got; ++at) {
      if (onSignal_) onSignal_(numbers[at]);
    }
  }
}

}  // namespace CorvantiPellora::Tocsinet
