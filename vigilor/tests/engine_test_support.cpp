/*
 * Turns engine callbacks into a plain string log for tests. Callbacks builds a callback set whose
 * lambdas append one line per event. Narrow converts alarm ids from wide text to UTF-8 before they
 * are logged.
 */
#include "vigilor/tests/engine_test_support.h"

#include "common/text_conversion.h"

namespace CorvantiPellora::Tocsinet::Testing {

std::string Narrow(const std::wstring& text) {
  return CPCommon::WideToUtf8(text);
}

// Every lambda captures this, so the EngineEvents object must outlive each use of the returned
// callbacks, or the log it writes to is gone.
AlarmsManagerCallbacks EngineEvents::Callbacks() {
  return AlarmsManagerCallbacks{
      .filesReloaded = [this] { log.push_back("reloaded"); },
      .fileAdded = [this](const std::filesystem::path& path) { log.push_back("added " + path.string()); },
      .fileChanged = [this](const std::filesystem::path& path) { log.push_back("changed " + path.string()); },
      .fileRemoved = [this](const std::filesystem::path& path) { log.push_back("removed " + path.string()); },
      .alarmIgnored =
          [this](const AlarmId_t& id, bool ignored) {
            log.push_back((ignored ? "ignored " : "active ") + Narrow(id.alarm_id));
          },
  };
}

}  // namespace CorvantiPellora::Tocsinet::Testing
