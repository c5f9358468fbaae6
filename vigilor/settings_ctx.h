#pragma once

#include <cstdint>
#include <utility>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/utility.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::Tocsinet {

// Which settings changed: one bit per field of SettingsCtx.
using SettingsChange = std::uint32_t;

namespace SettingsChangeBits {
inline constexpr SettingsChange kShowIgnoredAlarms = 0x01;
inline constexpr SettingsChange kDeleteOldAlarms = 0x02;
inline constexpr SettingsChange kDaysAfter = 0x04;
inline constexpr SettingsChange kDaysBefore = 0x08;
inline constexpr SettingsChange kShowAlarmSeconds = 0x10;
inline constexpr SettingsChange kTransparency = 0x20;
inline constexpr SettingsChange kHotKey = 0x40;
inline constexpr SettingsChange kPlayAlarmSound = 0x80;
// What listeners hear after the settings file was loaded.
inline constexpr SettingsChange kAll = 0xFFFF;
}  // namespace SettingsChangeBits

// Vigilor's alarm settings, kept in alarms_settings.xml.
struct SettingsCtx {
  static constexpr std::uint32_t kNoHotKey = 0xFFFFFFFF;

  // The alarm list also shows ignored alarms.
  bool show_ignored_alarms = true;
  // The alarm list keeps only alarms after the start of the alarm time window.
  bool delete_old_alarms = false;
  // Moves the window's start back by 600 s per unit (not by a day).
  std::uint32_t days_after = 0;
  // Moves the window's end forward by 86 400 s per unit.
  std::uint32_t days_before = 0;
  // Seconds a popup stays before it closes itself; 0 = it stays.
  std::uint32_t show_alarm_seconds = 10;
  // Popup transparency in percent, 0 to 100.
  std::uint32_t transparency = 0;
  // (modifier flags, key code); kNoHotKey in either half = no hot key.
  std::pair<std::uint32_t, std::uint32_t> hot_key{kNoHotKey, kNoHotKey};
  bool play_alarm_sound = true;

  friend bool operator==(const SettingsCtx&, const SettingsCtx&) = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CPCommon::CheckStoredVersion(version, 0, "SettingsCtx");
    // The file's element order, not the member order.
    archive& boost::serialization::make_nvp("days_before", days_before);
    archive& boost::serialization::make_nvp("days_after", days_after);
    archive& boost::serialization::make_nvp("show_alarm_seconds", show_alarm_seconds);
    archive& boost::serialization::make_nvp("hot_key", hot_key);
    archive& boost::serialization::make_nvp("transparency", transparency);
    archive& boost::serialization::make_nvp("show_ignored_alarms", show_ignored_alarms);
    archive& boost::serialization::make_nvp("delete_old_alarms", delete_old_alarms);
    archive& boost::serialization::make_nvp("play_alarm_sound", play_alarm_sound);
  }
};

// The bits of the fields whose values differ between the two records.
SettingsChange DiffSettings(const SettingsCtx& before, const SettingsCtx& after);

}  // namespace CorvantiPellora::Tocsinet
