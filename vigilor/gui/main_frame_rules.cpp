/*
 * Turns a settings change's bits into the frame's steps: a new display time or transparency
 * reshows the popups, new days refresh the alarms, a new hot key re-registers it.
 */
#include "vigilor/gui/main_frame_rules.h"

namespace CorvantiPellora::Tocsinet::Gui {

SettingsChangeSteps StepsForSettingsChange(SettingsChange change) {
  using namespace SettingsChangeBits;
  SettingsChangeSteps steps;
  steps.reshowPopups = (change & (kShowAlarmSeconds | kTransparency)) != 0;
  steps.refreshAlarms = (change & (kDaysAfter | kDaysBefore)) != 0;
  steps.replaceHotKey = (change & kHotKey) != 0;
  return steps;
}

}  // namespace CorvantiPellora::Tocsinet::Gui
