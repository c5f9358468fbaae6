/*
 * Builds the mask of changed settings by comparing two records field by field and setting each
 * differing field's SettingsChangeBits flag.
 */
#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet {

SettingsChange DiffSettings(const SettingsCtx& before, const SettingsCtx& after) {
  using namespace SettingsChangeBits;
  // For example, when only days_after and transparency differ, the result is 0x04 | 0x20 = 0x24;
  // identical records give 0.
  SettingsChange change = 0;
  if (before.show_ignored_alarms != after.show_ignored_alarms) change |= kShowIgnoredAlarms;
  if (before.delete_old_alarms != after.delete_old_alarms) change |= kDeleteOldAlarms;
  if (before.days_after != after.days_after) change |= kDaysAfter;
  if (before.days_before != after.days_before) change |= kDaysBefore;
  if (before.show_alarm_seconds != after.show_alarm_seconds) change |= kShowAlarmSeconds;
  if (before.transparency != after.transparency) change |= kTransparency;
  // The pair compares both halves, so a change to only the modifier flags or only the key code
  // sets kHotKey.
  if (before.hot_key != after.hot_key) change |= kHotKey;
  if (before.play_alarm_sound != after.play_alarm_sound) change |= kPlayAlarmSound;
  return change;
}

}  // namespace CorvantiPellora::Tocsinet
