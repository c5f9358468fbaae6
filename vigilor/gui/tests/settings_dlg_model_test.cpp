/*
 * Tests SettingsDlgModel, which turns a SettingsCtx and the letters a HotKeyLetters reports as
 * typable into text fields, a hot-key item list and a selected index. Its Apply checks edited
 * fields in a fixed order and either stores them into Settings() or returns the key of the first
 * failing check. FakeLetters fixes the typable letters. Stored supplies non-default values, so
 * kept and changed settings can be told apart. HotKeyText is tested for each modifier value.
 */
#include "vigilor/gui/settings_dlg_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vigilor/gui/hot_key_letters.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// The pair that HotKeyText shows as "none" and that Apply stores when item 0 is chosen.
constexpr HotKey kNone{0xFFFFFFFF, 0xFFFFFFFF};

class FakeLetters : public HotKeyLetters {
 public:
  explicit FakeLetters(std::set<char> letters) : letters_(std::move(letters)) {}
  // A std::set is ordered, so the letters come out sorted whatever order they were given in.
  std::set<char> TypableLetters() override { return letters_; }

 private:
  std::set<char> letters_;
};

SettingsCtx Stored() {
  SettingsCtx settings;
  settings.days_after = 3;
  settings.days_before = 7;
  settings.show_alarm_seconds = 25;
  settings.transparency = 40;
  // Modifier 6 with C shows as "Ctrl - Shift - C", per HotKeyText below.
  settings.hot_key = {6, 'C'};
  settings.show_ignored_alarms = false;
  settings.delete_old_alarms = true;
  settings.play_alarm_sound = false;
  return settings;
}

TEST(SettingsDlgModelTest, HotKeyListHoldsNoneThenTheTypableLetters) {
  // Given unsorted; the items follow set order, after "none".
  FakeLetters letters({'Z', 'A', 'C'});
  const SettingsDlgModel model(SettingsCtx(), letters);
  ASSERT_EQ(model.HotKeyItems().size(), 4u);
  const struct {
    const wchar_t* text;
    HotKey hotKey;
  } expected[] = {{L"none", kNone}, {L"Ctrl - Shift - A", {6, 0x41}}, {L"Ctrl - Shift - C", {6, 0x43}},
                  {L"Ctrl - Shift - Z", {6, 0x5A}}};
  for (std::size_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(model.HotKeyItems()[index].text, expected[index].text);
    EXPECT_EQ(model.HotKeyItems()[index].hotKey, expected[index].hotKey);
  }
}

TEST(SettingsDlgModelTest, FieldsShowTheCopy) {
  FakeLetters letters({'A', 'C'});
  const SettingsDlgModel model(Stored(), letters);
  const SettingsDlgFields fields = model.InitialFields();
  EXPECT_EQ(fields.daysAfter, L"3");
  EXPECT_EQ(fields.showAlarmSeconds, L"25");
  // Item 0 is "none", 1 is A, 2 is C, which matches the stored key.
  EXPECT_EQ(fields.hotKeyIndex, 2);
  EXPECT_FALSE(fields.showIgnoredAlarms);
  EXPECT_TRUE(fields.deleteOldAlarms);
  EXPECT_FALSE(fields.playAlarmSound);
  EXPECT_EQ(fields.transparency, 40);
}

TEST(SettingsDlgModelTest, AStoredHotKeyWithoutItemSelectsNothing) {
  FakeLetters letters({'A'});  // the layout cannot type C
  // -1 means no item is selected.
  EXPECT_EQ(SettingsDlgModel(Stored(), letters).InitialFields().hotKeyIndex, -1);
  // The default SettingsCtx's hot key maps to item 0.
  EXPECT_EQ(SettingsDlgModel(SettingsCtx(), letters).InitialFields().hotKeyIndex, 0);  // "none"
}

TEST(SettingsDlgModelTest, NumbersShowAsSignedDecimalAndANegativeOneIsRefused) {
  // Unsigned values show as signed 32-bit: 2147483648 becomes -2147483648 and 4294967295 becomes
  // -1.
  const struct {
    std::uint32_t stored;
    const wchar_t* shown;
  } cases[] = {{3, L"3"},
               {2147483647u, L"2147483647"},
               {2147483648u, L"-2147483648"},
               {4294967295u, L"-1"}};
  FakeLetters letters({});
  for (const auto& test : cases) {
    SCOPED_TRACE(test.stored);
    SettingsCtx settings;
    settings.days_after = test.stored;
    settings.show_alarm_seconds = test.stored;
    SettingsDlgModel model(settings, letters);
    const SettingsDlgFields fields = model.InitialFields();
    EXPECT_EQ(fields.daysAfter, test.shown);
    EXPECT_EQ(fields.showAlarmSeconds, test.shown);
    // Each field set carries the shown value in one field only, with "1" or "10" in the other and
    // "none" as the hot key, so a failure can come only from that field.
    SettingsDlgFields seconds = fields;
    seconds.daysAfter = L"1";
    seconds.hotKeyIndex = 0;
    SettingsDlgFields days = seconds;
    days.daysAfter = fields.daysAfter;
    days.showAlarmSeconds = L"10";
    // Values above 2147483647 show with a minus sign, which Apply refuses.
    const bool negative = test.stored > 2147483647u;
    EXPECT_EQ(model.Apply(days), negative ? std::optional<std::wstring>(L"wrong_days_after") : std::nullopt);
    EXPECT_EQ(model.Apply(seconds), negative ? std::optional<std::wstring>(L"wrong_seconds_show") : std::nullopt);
  }
}

TEST(SettingsDlgModelTest, DaysAfterZeroShowsOneAndZeroCanBeStored) {
  FakeLetters letters({});
  SettingsDlgModel model(SettingsCtx(), letters);
  // Settings() already reports 1 for a stored 0, yet Apply of "0" stores 0: the mapping happens
  // only on load.
  EXPECT_EQ(model.Settings().days_after, 1u);
  SettingsDlgFields fields = model.InitialFields();
  EXPECT_EQ(fields.daysAfter, L"1");
  fields.daysAfter = L"0";
  EXPECT_EQ(model.Apply(fields), std::nullopt);
  EXPECT_EQ(model.Settings().days_after, 0u);
}

TEST(SettingsDlgModelTest, ChecksRunInOrderAndAFailureStoresNothing) {
  // Only unsigned decimal digits up to 4294967295 pass. Signs, spaces and overflow fail; leading
  // zeros pass. When several fields are bad, days is reported before seconds, and seconds before
  // the hot key.
  const struct {
    const wchar_t* days;
    const wchar_t* seconds;
    int hotKeyIndex;
    const wchar_t* failure;  // null: stored
  } cases[] = {
      {L"", L"10", 0, L"wrong_days_after"},
      {L"1a", L"10", 0, L"wrong_days_after"},
      {L"abc", L"10", 0, L"wrong_days_after"},
      {L"-1", L"10", 0, L"wrong_days_after"},
      {L"+1", L"10", 0, L"wrong_days_after"},
      {L" 1", L"10", 0, L"wrong_days_after"},
      {L"4294967296", L"10", 0, L"wrong_days_after"},
      {L"99999999999999999999", L"10", 0, L"wrong_days_after"},
      {L"4294967295", L"10", 0, nullptr},
      {L"007", L"10", 0, nullptr},
      {L"1", L"", 0, L"wrong_seconds_show"},
      {L"1", L"x", 0, L"wrong_seconds_show"},
      {L"1", L"4294967296", 0, L"wrong_seconds_show"},
      {L"1", L"0", 0, nullptr},
      {L"1", L"10", -1, L"wrong_hot_key_sel"},
      {L"1", L"10", 3, L"wrong_hot_key_sel"},
      {L"", L"", -1, L"wrong_days_after"},
      {L"1", L"", -1, L"wrong_seconds_show"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << "days \"" << test.days << "\", seconds \"" << test.seconds
                                    << "\", hot key " << test.hotKeyIndex);
    // Two letters give three items, so index 3 is out of range.
    FakeLetters letters({'A', 'B'});
    SettingsDlgModel model(Stored(), letters);
    SettingsDlgFields fields = model.InitialFields();
    fields.daysAfter = test.days;
    fields.showAlarmSeconds = test.seconds;
    fields.hotKeyIndex = test.hotKeyIndex;
    const std::optional<std::wstring> failure = model.Apply(fields);
    if (test.failure != nullptr) {
      EXPECT_EQ(failure, std::optional<std::wstring>(test.failure));
      // A failure leaves every setting as Stored() had it.
      EXPECT_EQ(model.Settings(), Stored());
    } else {
      EXPECT_EQ(failure, std::nullopt);
      // stoul parses the same text, to compare with what was stored.
      EXPECT_EQ(model.Settings().days_after, std::stoul(test.days));
      EXPECT_EQ(model.Settings().show_alarm_seconds, std::stoul(test.seconds));
    }
  }
}

TEST(SettingsDlgModelTest, OkStoresEveryFieldAndNoDaysBefore) {
  FakeLetters letters({'A', 'C'});
  SettingsDlgModel model(Stored(), letters);
  SettingsDlgFields fields;
  fields.daysAfter = L"12";
  fields.showAlarmSeconds = L"0";
  fields.hotKeyIndex = 1;
  fields.showIgnoredAlarms = true;
  fields.deleteOldAlarms = false;
  fields.playAlarmSound = true;
  fields.transparency = 100;
  ASSERT_EQ(model.Apply(fields), std::nullopt);
  SettingsCtx expected;
  expected.days_after = 12;
  // days_before is stored as 0 even though Stored() held 7.
  expected.days_before = 0;
  expected.show_alarm_seconds = 0;
  expected.transparency = 100;
  // Item 1 is A, stored with modifier 6.
  expected.hot_key = {6, 0x41};
  expected.show_ignored_alarms = true;
  expected.delete_old_alarms = false;
  expected.play_alarm_sound = true;
  EXPECT_EQ(model.Settings(), expected);

  fields.hotKeyIndex = 0;
  ASSERT_EQ(model.Apply(fields), std::nullopt);
  // Choosing item 0 stores the kNone pair.
  EXPECT_EQ(model.Settings().hot_key, kNone);
}

TEST(HotKeyTextTest, ModifiersThenTheLetter) {
  // Modifier 2 shows Ctrl, 4 Shift and 6 both; an all-ones half in either place shows "none".
  EXPECT_EQ(HotKeyText({2, 'Q'}), L"Ctrl - Q");
  EXPECT_EQ(HotKeyText({4, 'Q'}), L"Shift - Q");
  EXPECT_EQ(HotKeyText({6, 'Q'}), L"Ctrl - Shift - Q");
  EXPECT_EQ(HotKeyText({0xFFFFFFFF, 'Q'}), L"none");
  EXPECT_EQ(HotKeyText({6, 0xFFFFFFFF}), L"none");
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
