#pragma once

#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet::Gui {

// What the main frame does for a settings change, in this order.
struct SettingsChangeSteps {
  // Show the visible popups again with the new display time and transparency.
  bool reshowPopups = false;
  // Refresh the popups and the delivery for the new days before and after, and queue
  // an SMS pass.
  bool refreshAlarms = false;
  // Register the hot key anew.
  bool replaceHotKey = false;
};

SettingsChangeSteps StepsForSettingsChange(SettingsChange change);

}  // namespace CorvantiPellora::Tocsinet::Gui
