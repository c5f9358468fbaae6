#pragma once

#include <cstdint>

namespace CorvantiPellora::Tocsinet::Gui {

// The popup's alpha byte for the settings' transparency t: 254 for 0, else
// (100 - t) * 255 / 100 worked on the low 8 bits of 100 - t and kept to 8 bits, so
// 1 gives 252, 50 gives 127 and 100 gives 0.
std::uint8_t TransparencyAlpha(std::uint32_t transparency);

// The least alpha a popup is drawn with. A popup that counts as visible (it takes a
// place in the stack and a share of the limit of visible popups) must stay where the
// user can see and close it, so transparency 100 leaves it faint, not invisible.
inline constexpr std::uint8_t kLeastVisibleAlpha = 38;

// The window opacity (0 to 1) that the popup is drawn with for an alpha byte:
// alpha / 255, never below kLeastVisibleAlpha / 255.
double PopupOpacity(std::uint8_t alpha);

// How long a popup stays before it closes itself: show_alarm_seconds * 1000, 0 for
// a popup that stays until it is closed.
std::int64_t AutoCloseMilliseconds(std::uint32_t showAlarmSeconds);

// When a popup's auto-close countdown starts. The settings are applied again to
// every visible popup at each refresh (every 10 s); restarting the countdown there
// would keep a popup with the default 10 s open for ever. So the countdown starts
// when the popup is shown after being hidden, or when its display time changes
// while it is shown, and at no other time.
class AutoCloseCountdown {
 public:
  enum class Action {
    kKeep,     // a running countdown goes on; none is started
    kRestart,  // start the countdown anew with Milliseconds()
    kStop,     // no countdown may run
  };

  // The settings were applied; shown tells whether the popup is shown now.
  Action OnSettings(std::uint32_t showAlarmSeconds, bool shown);
  // The popup is being shown; wasShown tells whether it was already.
  Action OnShow(bool wasShown) const;

  // The display time in force; 0 until settings were applied.
  std::int64_t Milliseconds() const { return milliseconds_ < 0 ? 0 : milliseconds_; }

 private:
  std::int64_t milliseconds_ = -1;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
