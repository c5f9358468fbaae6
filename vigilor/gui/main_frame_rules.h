#pragma once

#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet::Gui {

// What the main frame does for a settings change, in this order.
struct SettingsChangeSteps {
  // Show the visible popups again with the new display time and transparency.
  bool reshowPopups = false;
  // Refresh the popups for the new days before and after, and start an SMS worker.
  bool refreshAlarms = false;
  // Register the hot key anew.
  bool replaceHotKey = false;
};

SettingsChangeSteps StepsForSettingsChange(SettingsChange change);

}  // namespace CorvantiPellora::Tocsinet::Gui
