#include "vigilor/app/settings_autosave.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace CorvantiPellora::Tocsinet {

SettingsAutosave::SettingsAutosave(std::function<void()> save, int delayMilliseconds) : save_(std::move(save)) {
  timer_.setSingleShot(true);
  timer_.setInterval(delayMilliseconds);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    try {
      if (save_) save_();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vigilor: the settings cannot be written: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "vigilor: the settings cannot be written\n");
    }
  });
}

void SettingsAutosave::Changed() {
  // Queued even on this thread: a listener must not save inside the engine's event.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Not restarted: a steady flow of changes is still written every delay.
        if (!timer_.isActive()) timer_.start();
      },
      Qt::QueuedConnection);
}

}  // namespace CorvantiPellora::Tocsinet
