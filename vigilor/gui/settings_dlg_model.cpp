/*
 * Turns a SettingsCtx into the text and choices the settings dialog shows, and back again. The
 * constructor copies the settings and builds the hot-key list once. InitialFields reads that copy
 * out for the controls, and Apply checks the edited fields before writing any of them into the
 * same copy. HotKeyText, SignedText and ParseUnsigned32 are free helpers that the model and its
 * header share.
 */
#include "vigilor/gui/settings_dlg_model.h"

#include <algorithm>
#include <set>

#include "vigilor/gui/hot_key_letters.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// Both halves hold kNoHotKey, so HotKeyText shows this pair as "none", and InitialFields matches a
// stored empty hot key to the first list item.
constexpr HotKey kNoHotKey{SettingsCtx::kNoHotKey, SettingsCtx::kNoHotKey};

}  // namespace

std::wstring SignedText(std::uint32_t value) {
  return std::to_wstring(static_cast<std::int32_t>(value));
}

SettingsDlgModel::SettingsDlgModel(const SettingsCtx& settings, HotKeyLetters& letters) : settings_(settings) {
  // The zero is raised before InitialFields reads it, so the dialog never shows 0 here at first; a
  // 0 the user types is still accepted by Apply.
  if (settings_.days_after == 0) {
    settings_.days_after = 1;
  }
  hotKeyItems_.push_back({HotKeyText(kNoHotKey), kNoHotKey});
  const std::set<char> typable = letters.TypableLetters();
  // Walking 'A' to 'Z' in order keeps the list alphabetical after "none". A letter that cannot be
  // typed leaves no gap, so an index names a list position, not a letter.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (typable.count(letter) == 0) {
      continue;
    }
    // The virtual-key codes of the letters are their upper-case character codes.
    const HotKey hotKey{kHotKeyControl | kHotKeyShift, static_cast<std::uint32_t>(letter)};
    hotKeyItems_.push_back({HotKeyText(hotKey), hotKey});
  }
}

SettingsDlgFields SettingsDlgModel::InitialFields() const {
  SettingsDlgFields fields;
  fields.daysAfter = SignedText(settings_.days_after);
  fields.showAlarmSeconds = SignedText(settings_.show_alarm_seconds);
  // When no item matches, hotKeyIndex keeps its default of -1, so pressing OK without choosing
  // fails in Apply with the hot-key warning.
  for (std::size_t index = 0; index < hotKeyItems_.size(); ++index) {
    if (hotKeyItems_[index].hotKey == settings_.hot_key) {
      fields.hotKeyIndex = static_cast<int>(index);
      break;
    }
  }
  fields.showIgnoredAlarms = settings_.show_ignored_alarms;
  fields.deleteOldAlarms = settings_.delete_old_alarms;
  fields.playAlarmSound = settings_.play_alarm_sound;
  // A stored value above 100 shows as 100; taking the minimum before the cast keeps a large
  // unsigned value from turning negative as an int.
  fields.transparency = static_cast<int>(std::min<std::uint32_t>(settings_.transparency, 100));
  return fields;
}

std::optional<std::wstring> SettingsDlgModel::Apply(const SettingsDlgFields& fields) {
  const std::optional<std::uint32_t> daysAfter = ParseUnsigned32(fields.daysAfter);
  if (!daysAfter) {
    return L"wrong_days_after";
  }
  const std::optional<std::uint32_t> showAlarmSeconds = ParseUnsigned32(fields.showAlarmSeconds);
  if (!showAlarmSeconds) {
    return L"wrong_seconds_show";
  }
  // All three checks come before the first write, which is what keeps a failing Apply from
  // changing the copy.
  if (fields.hotKeyIndex < 0 || static_cast<std::size_t>(fields.hotKeyIndex) >= hotKeyItems_.size()) {
    return L"wrong_hot_key_sel";
  }
  settings_.days_after = *daysAfter;
  settings_.show_alarm_seconds = *showAlarmSeconds;
  // An out-of-range slider value is pulled into 0..100: 150 is stored as 100, and -5 is stored as
  // 0.
  settings_.transparency = static_cast<std::uint32_t>(std::clamp(fields.transparency, 0, 100));
  settings_.delete_old_alarms = fields.deleteOldAlarms;
  settings_.show_ignored_alarms = fields.showIgnoredAlarms;
  settings_.play_alarm_sound = fields.playAlarmSound;
  settings_.hot_key = hotKeyItems_[static_cast<std::size_t>(fields.hotKeyIndex)].hotKey;
  settings_.days_before = 0;
  return std::nullopt;
}

std::wstring HotKeyText(const HotKey& hotKey) {
  if (hotKey.first == SettingsCtx::kNoHotKey || hotKey.second == SettingsCtx::kNoHotKey) {
    return L"none";
  }
  std::wstring text;
  if ((hotKey.first & kHotKeyControl) != 0) {
    text += L"Ctrl - ";
  }
  if ((hotKey.first & kHotKeyShift) != 0) {
    text += L"Shift - ";
  }
  text += static_cast<wchar_t>(hotKey.second);
  return text;
}

std::optional<std::uint32_t> ParseUnsigned32(const std::wstring& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const wchar_t character : text) {
    if (character < L'0' || character > L'9') {
      return std::nullopt;
    }
    // The sum is 64-bit, so one more digit cannot wrap before the check. "4294967296" reaches
    // 4294967296 and is refused, and checking after each digit stops a long run of digits early.
    value = value * 10 + static_cast<std::uint64_t>(character - L'0');
    if (value > 0xFFFFFFFFu) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace CorvantiPellora::Tocsinet::Gui
