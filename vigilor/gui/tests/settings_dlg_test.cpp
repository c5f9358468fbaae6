/*
 * Drives the Qt SettingsDlg through child widgets found by object name. The tests check that it
 * shows SettingsCtx values and English texts, that its edits take digits only, and that accept()
 * either stores the controls into Settings() and closes, or shows one warning box and stays open.
 * FakeLetters makes A and K typable, so the hot-key box holds "none" and two items.
 * CloseMessageBoxes runs an action and returns the message boxes it raised, with their text and
 * icon.
 */
#include "vigilor/gui/settings_dlg.h"

#include <gtest/gtest.h>

#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "vigilor/gui/hot_key_letters.h"
#include "vigilor/gui/tests/gui_test_support.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

class FakeLetters : public HotKeyLetters {
 public:
  // A and K only, so any other stored letter has no item.
  std::set<char> TypableLetters() override { return {'A', 'K'}; }
};

// Item texts in box order.
QStringList Items(QComboBox* box) {
  QStringList items;
  for (int index = 0; index < box->count(); ++index) {
    items << box->itemText(index);
  }
  return items;
}

class SettingsDlgTest : public testing::Test {
 protected:
  // Each test starts in English; a test may switch language afterwards.
  void SetUp() override { Testing::UseEnglish(); }

  template <class Widget>
  Widget* Find(SettingsDlg& dialog, const char* name) {
    // The failure message names the widget that was not found.
    Widget* widget = dialog.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  FakeLetters letters;
};

TEST_F(SettingsDlgTest, ShowsTheSettingsAndTheirTexts) {
  SettingsCtx settings;
  settings.show_alarm_seconds = 25;
  settings.transparency = 60;
  settings.hot_key = {6, 'K'};
  settings.show_ignored_alarms = false;
  settings.delete_old_alarms = true;
  SettingsDlg dialog(settings, nullptr, letters);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Preferences");
  EXPECT_EQ(Find<QLineEdit>(dialog, "days_after")->text(), "1");  // days_after 0 shows 1
  EXPECT_EQ(Find<QLineEdit>(dialog, "show_alarm_seconds")->text(), "25");
  QComboBox* hotKey = Find<QComboBox>(dialog, "hot_key");
  EXPECT_EQ(Items(hotKey), (QStringList{"none", "Ctrl - Shift - A", "Ctrl - Shift - K"}));
  // A stored K with modifier 6 selects item 2.
  EXPECT_EQ(hotKey->currentText(), "Ctrl - Shift - K");
  EXPECT_FALSE(Find<QCheckBox>(dialog, "show_ignored_alarms")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(dialog, "delete_old_alarms")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(dialog, "play_alarm_sound")->isChecked());
  QSlider* transparency = Find<QSlider>(dialog, "transparency");
  EXPECT_EQ(transparency->value(), 60);
  EXPECT_EQ(transparency->minimum(), 0);
  EXPECT_EQ(transparency->maximum(), 100);

  EXPECT_EQ(Find<QGroupBox>(dialog, "alarm_group")->title(), "Alarms");
  EXPECT_EQ(Find<QLabel>(dialog, "show_during_the_next_label")->text(), "Show alarms of the last (n + 1) x 10 minutes, n:");
  // The unit label is empty in English.
  EXPECT_EQ(Find<QLabel>(dialog, "days_after_unit")->text(), "");
  EXPECT_EQ(Find<QLabel>(dialog, "show_alarm_window_label")->text(), "Show each alarm for");
  EXPECT_EQ(Find<QLabel>(dialog, "seconds_label")->text(), "seconds");
  EXPECT_EQ(Find<QCheckBox>(dialog, "show_ignored_alarms")->text(), "Show ignored alarms in the list");
  EXPECT_EQ(Find<QCheckBox>(dialog, "delete_old_alarms")->text(), "Hide past alarms from the list");
  EXPECT_EQ(Find<QCheckBox>(dialog, "play_alarm_sound")->text(), "Play a sound for new alarms");
  EXPECT_EQ(Find<QGroupBox>(dialog, "hot_key_group")->title(), "Hot key that shows all alarms");
  EXPECT_EQ(Find<QGroupBox>(dialog, "transparency_group")->title(), "Transparency of the alarm windows");
}

TEST_F(SettingsDlgTest, WithoutALanguageTheKeysShow) {
  // Without a language, keys show in place of texts, in warnings as well.
  Testing::UseNoLanguage();
  SettingsDlg dialog(SettingsCtx(), nullptr, letters);
  EXPECT_EQ(dialog.windowTitle(), "title");
  EXPECT_EQ(Find<QCheckBox>(dialog, "play_alarm_sound")->text(), "enable_alarm_sound");
  // An empty days field makes the first check fail on accept.
  Find<QLineEdit>(dialog, "days_after")->clear();
  const auto boxes = Testing::CloseMessageBoxes([&] { dialog.accept(); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "wrong_days_after");
}

TEST_F(SettingsDlgTest, TheEditsTakeDigitsOnly) {
  SettingsDlg dialog(SettingsCtx(), nullptr, letters);
  for (const char* name : {"days_after", "show_alarm_seconds"}) {
    SCOPED_TRACE(name);
    QLineEdit* edit = Find<QLineEdit>(dialog, name);
    edit->clear();
    // The letter and the minus are refused, so only the digits join into "123".
    edit->insert("12");
    edit->insert("a");
    edit->insert("-");
    edit->insert("3");
    EXPECT_EQ(edit->text(), "123");
  }
}

TEST_F(SettingsDlgTest, AFailedOkWarnsAndKeepsTheDialogOpen) {
  const struct {
    const char* what;
    const char* days;
    const char* seconds;
    int hotKey;
    const char* warning;
  } cases[] = {
      {"empty days", "", "10", 0, "Please enter how long alarms are shown as a whole number."},
      {"days too large for 32 bits", "4294967296", "10", 0,
       "Please enter how long alarms are shown as a whole number."},
      {"empty seconds", "1", "", 0, "Please enter the number of seconds as a whole number."},
      {"no hot key chosen", "1", "10", -1, "Please choose a hot key, or \"none\" for no hot key."},
  };
  SettingsCtx settings;
  settings.days_after = 4;
  settings.days_before = 2;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    SettingsDlg dialog(settings, nullptr, letters);
    dialog.show();
    Find<QLineEdit>(dialog, "days_after")->setText(test.days);
    Find<QLineEdit>(dialog, "show_alarm_seconds")->setText(test.seconds);
    // Index -1 leaves no item selected.
    Find<QComboBox>(dialog, "hot_key")->setCurrentIndex(test.hotKey);
    const auto boxes = Testing::CloseMessageBoxes([&] { dialog.accept(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, test.warning);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(dialog.isVisible());
    // What the user typed stays for another try.
    EXPECT_EQ(Find<QLineEdit>(dialog, "days_after")->text(), test.days);
    // After a failed accept, reject returns the settings unchanged, so nothing was stored.
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Settings(), settings);
  }
}

TEST_F(SettingsDlgTest, AStoredNumberAboveTheSignedRangeShowsNegativeAndOkRefusesIt) {
  SettingsCtx settings;
  settings.days_after = 4294967295u;
  SettingsDlg dialog(settings, nullptr, letters);
  dialog.show();
  // 4294967295 shows as signed 32-bit, that is -1, which accept then refuses.
  EXPECT_EQ(Find<QLineEdit>(dialog, "days_after")->text(), "-1");
  const auto boxes = Testing::CloseMessageBoxes([&] { dialog.accept(); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Please enter how long alarms are shown as a whole number.");
  EXPECT_TRUE(dialog.isVisible());
  dialog.reject();
  // The stored value survives the refused accept.
  EXPECT_EQ(dialog.Settings().days_after, 4294967295u);
}

TEST_F(SettingsDlgTest, OkStoresTheControls) {
  SettingsCtx settings;
  settings.days_before = 3;
  SettingsDlg dialog(settings, nullptr, letters);
  dialog.show();
  // Typed 0 is stored as 0, even though a stored 0 shows as 1.
  Find<QLineEdit>(dialog, "days_after")->setText("0");
  Find<QLineEdit>(dialog, "show_alarm_seconds")->setText("30");
  Find<QComboBox>(dialog, "hot_key")->setCurrentIndex(1);
  Find<QCheckBox>(dialog, "show_ignored_alarms")->setChecked(false);
  Find<QCheckBox>(dialog, "delete_old_alarms")->setChecked(true);
  Find<QCheckBox>(dialog, "play_alarm_sound")->setChecked(false);
  Find<QSlider>(dialog, "transparency")->setValue(100);
  EXPECT_TRUE(Testing::CloseMessageBoxes([&] { dialog.accept(); }).empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  SettingsCtx expected;
  expected.days_after = 0;
  // days_before goes from 3 to 0 on accept.
  expected.days_before = 0;
  expected.show_alarm_seconds = 30;
  // Item 1 is A.
  expected.hot_key = {6, 0x41};
  expected.show_ignored_alarms = false;
  expected.delete_old_alarms = true;
  expected.play_alarm_sound = false;
  expected.transparency = 100;
  EXPECT_EQ(dialog.Settings(), expected);
}

TEST_F(SettingsDlgTest, NoneStoresNoHotKey) {
  SettingsCtx settings;
  settings.hot_key = {6, 'A'};
  SettingsDlg dialog(settings, nullptr, letters);
  QComboBox* hotKey = Find<QComboBox>(dialog, "hot_key");
  EXPECT_EQ(hotKey->currentIndex(), 1);
  hotKey->setCurrentIndex(0);
  // Item 0 passes every check, so accept raises no box.
  dialog.accept();
  // "none" stores the all-ones pair.
  EXPECT_EQ(dialog.Settings().hot_key, std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
}

TEST_F(SettingsDlgTest, AHotKeyTheLayoutCannotTypeSelectsNothing) {
  SettingsCtx settings;
  settings.hot_key = {6, 'Q'};
  SettingsDlg dialog(settings, nullptr, letters);
  // Q is not typable, so nothing is selected and accept warns.
  EXPECT_EQ(Find<QComboBox>(dialog, "hot_key")->currentIndex(), -1);
  const auto boxes = Testing::CloseMessageBoxes([&] { dialog.accept(); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Please choose a hot key, or \"none\" for no hot key.");
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
