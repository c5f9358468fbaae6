#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet::Gui {

class HotKeyLetters;

// Modifier flags of a global hot key, as SettingsCtx::hot_key keeps them.
inline constexpr std::uint32_t kHotKeyControl = 2;
inline constexpr std::uint32_t kHotKeyShift = 4;

using HotKey = std::pair<std::uint32_t, std::uint32_t>;

struct HotKeyItem {
  std::wstring text;
  HotKey hotKey;
};

// What the settings dialog's controls hold.
struct SettingsDlgFields {
  std::wstring daysAfter;
  std::wstring showAlarmSeconds;
  // Index into the hot-key items; -1 = no selection.
  int hotKeyIndex = -1;
  bool showIgnoredAlarms = false;
  bool deleteOldAlarms = false;
  bool playAlarmSound = false;
  int transparency = 0;
};

// The settings dialog without a widget: what its controls show first, the items of
// its hot-key list, and what OK stores.
class SettingsDlgModel {
 public:
  // The dialog's own copy of settings; a days_after of 0 becomes 1 in it. The
  // hot-key list is "none", then "Ctrl - Shift - A" to "Ctrl - Shift - Z" for the
  // letters that letters can type.
  SettingsDlgModel(const SettingsCtx& settings, HotKeyLetters& letters);

  const SettingsCtx& Settings() const { return settings_; }
  const std::vector<HotKeyItem>& HotKeyItems() const { return hotKeyItems_; }

  // The copy as the controls show it: the two numbers as signed decimal text (so a
  // stored 4294967295 shows "-1", which OK refuses); no hot key is selected when no item holds
  // the copy's hot key.
  SettingsDlgFields InitialFields() const;

  // OK: checks the days, then the seconds, then the hot-key selection. On the first
  // failure returns the language key (relative to "/alarms/settings_dialog") of its
  // warning and changes nothing. Otherwise stores every field into the copy,
  // days_before 0 always, and returns nothing.
  std::optional<std::wstring> Apply(const SettingsDlgFields& fields);

 private:
  SettingsCtx settings_;
  std::vector<HotKeyItem> hotKeyItems_;
};

// The text of a hot key: "Ctrl - " for flag 2, "Shift - " for flag 4, then the
// key's letter; "none" for no hot key.
std::wstring HotKeyText(const HotKey& hotKey);

// The number as signed 32-bit decimal text: values above 2147483647 show negative.
std::wstring SignedText(std::uint32_t value);

// Digits only, at most 4294967295; anything else (empty, a sign, a space) is not a
// number.
std::optional<std::uint32_t> ParseUnsigned32(const std::wstring& text);

}  // namespace CorvantiPellora::Tocsinet::Gui
