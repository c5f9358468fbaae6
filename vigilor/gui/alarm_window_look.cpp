/*
 * Turns the settings' transparency and display time into the popup's alpha, opacity and auto-close
 * delay, and decides when the countdown starts, stops or goes on.
 */
#include "vigilor/gui/alarm_window_look.h"

namespace CorvantiPellora::Tocsinet::Gui {

std::uint8_t TransparencyAlpha(std::uint32_t transparency) {
  if (transparency == 0) return 254;
  const auto opaque = static_cast<std::uint8_t>(100 - transparency);
  return static_cast<std::uint8_t>(opaque * 255 / 100);
}

double PopupOpacity(std::uint8_t alpha) {
  return (alpha < kLeastVisibleAlpha ? kLeastVisibleAlpha : alpha) / 255.0;
}

std::int64_t AutoCloseMilliseconds(std::uint32_t showAlarmSeconds) {
  return static_cast<std::int64_t>(showAlarmSeconds) * 1000;
}

// milliseconds_ starts at -1, so the first settings are always stored: 0 seconds gives 0, which
// differs from -1.
AutoCloseCountdown::Action AutoCloseCountdown::OnSettings(std::uint32_t showAlarmSeconds, bool shown) {
  const std::int64_t milliseconds = AutoCloseMilliseconds(showAlarmSeconds);
  if (milliseconds == milliseconds_) return Action::kKeep;
  milliseconds_ = milliseconds;
  // The new time is stored even while the popup is hidden, so the next OnShow counts down with it.
  if (!shown) return Action::kKeep;
  return milliseconds == 0 ? Action::kStop : Action::kRestart;
}

AutoCloseCountdown::Action AutoCloseCountdown::OnShow(bool wasShown) const {
  if (wasShown) return Action::kKeep;
  return Milliseconds() == 0 ? Action::kStop : Action::kRestart;
}

}  // namespace CorvantiPellora::Tocsinet::Gui
