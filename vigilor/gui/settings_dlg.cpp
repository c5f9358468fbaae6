/*
 * Builds the modal preferences dialog on a SettingsCtx. Its controls are made, filled from the
 * model's initial fields and given the current language's texts, in that order. Accepting reads
 * every control back into SettingsDlgFields and hands them to the model's Apply. A failure keeps
 * the dialog open behind a warning; success closes it as accepted.
 */
#include "vigilor/gui/settings_dlg.h"

#include <memory>
#include <optional>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

#include "vigilor/gui/hot_key_letters.h"

namespace {

using CorvantiPellora::Tocsinet::Gui::HotKeyLetters;
using CorvantiPellora::Tocsinet::Gui::SettingsDlgFields;
using CorvantiPellora::Tocsinet::Gui::X11HotKeyLetters;

QString Text(const std::wstring& text) { return QString::fromStdWString(text); }

QLineEdit* DigitsEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // Only digits can be typed, but an empty field passes the validator, so Apply must handle it.
  // The validator is a child of the edit and is deleted with it.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
  return edit;
}

// Names a widget and returns it, so that it can be made and named in one expression.
template <class Widget>
Widget* Named(Widget* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

}  // namespace

SettingsDlg::SettingsDlg(const SettingsCtx& settings, QWidget* parent)
    : SettingsDlg(settings, parent, *std::make_unique<X11HotKeyLetters>()) {}

// CreateControls must run first: FillControls and OnLanguageChanged write into the widgets it
// makes.
SettingsDlg::SettingsDlg(const SettingsCtx& settings, QWidget* parent, HotKeyLetters& letters)
    : QDialog(parent), MultiLanguageElement(L"/alarms/settings_dialog"), model_(settings, letters) {
  CreateControls();
  FillControls();
  OnLanguageChanged();
}

SettingsDlg::~SettingsDlg() = default;

void SettingsDlg::CreateControls() {
  setObjectName("settings_dialog");
  setModal(true);

  alarmGroup_ = Named(new QGroupBox(this), "alarm_group");
  daysAfterLabel_ = Named(new QLabel(alarmGroup_), "show_during_the_next_label");
  daysAfter_ = DigitsEdit(alarmGroup_, "days_after");
  daysAfterUnit_ = Named(new QLabel(alarmGroup_), "days_after_unit");
  secondsLabel_ = Named(new QLabel(alarmGroup_), "show_alarm_window_label");
  showAlarmSeconds_ = DigitsEdit(alarmGroup_, "show_alarm_seconds");
  secondsUnit_ = Named(new QLabel(alarmGroup_), "seconds_label");
  showIgnoredAlarms_ = Named(new QCheckBox(alarmGroup_), "show_ignored_alarms");
  deleteOldAlarms_ = Named(new QCheckBox(alarmGroup_), "delete_old_alarms");
  playAlarmSound_ = Named(new QCheckBox(alarmGroup_), "play_alarm_sound");
  // The buddy sends a label's mnemonic to its edit.
  daysAfterLabel_->setBuddy(daysAfter_);
  secondsLabel_->setBuddy(showAlarmSeconds_);
  // Rows 0 and 1 are label, edit and unit. Each check box spans all three columns of its own row.
  auto* alarmLayout = new QGridLayout(alarmGroup_);
  alarmLayout->addWidget(daysAfterLabel_, 0, 0);
  alarmLayout->addWidget(daysAfter_, 0, 1);
  alarmLayout->addWidget(daysAfterUnit_, 0, 2);
  alarmLayout->addWidget(secondsLabel_, 1, 0);
  alarmLayout->addWidget(showAlarmSeconds_, 1, 1);
  alarmLayout->addWidget(secondsUnit_, 1, 2);
  alarmLayout->addWidget(showIgnoredAlarms_, 2, 0, 1, 3);
  alarmLayout->addWidget(deleteOldAlarms_, 3, 0, 1, 3);
  alarmLayout->addWidget(playAlarmSound_, 4, 0, 1, 3);

  hotKeyGroup_ = Named(new QGroupBox(this), "hot_key_group");
  hotKey_ = Named(new QComboBox(hotKeyGroup_), "hot_key");
  // The hot key can only be picked from the model's list, never typed.
  hotKey_->setEditable(false);
  (new QVBoxLayout(hotKeyGroup_))->addWidget(hotKey_);

  transparencyGroup_ = Named(new QGroupBox(this), "transparency_group");
  transparency_ = Named(new QSlider(Qt::Horizontal, transparencyGroup_), "transparency");
  // 0 is a choice of its own: the popups then stay fully opaque.
  transparency_->setRange(0, 100);
  transparency_->setTickPosition(QSlider::NoTicks);
  (new QVBoxLayout(transparencyGroup_))->addWidget(transparency_);

  // The OK button goes through the overridden accept, which may refuse to close.
  auto* buttons = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(alarmGroup_);
  layout->addWidget(hotKeyGroup_);
  layout->addWidget(transparencyGroup_);
  layout->addWidget(buttons);
}

void SettingsDlg::FillControls() {
  const SettingsDlgFields fields = model_.InitialFields();
  daysAfter_->setText(Text(fields.daysAfter));
  showAlarmSeconds_->setText(Text(fields.showAlarmSeconds));
  // The items go in before the index is set, so that the index names one of them.
  for (const auto& item : model_.HotKeyItems()) {
    hotKey_->addItem(Text(item.text));
  }
  hotKey_->setCurrentIndex(fields.hotKeyIndex);
  showIgnoredAlarms_->setChecked(fields.showIgnoredAlarms);
  deleteOldAlarms_->setChecked(fields.deleteOldAlarms);
  playAlarmSound_->setChecked(fields.playAlarmSound);
  transparency_->setValue(fields.transparency);
}

// Called by the constructor and again whenever the language changes, so every visible text is set
// here and nowhere else.
void SettingsDlg::OnLanguageChanged() {
  setWindowTitle(Text(GetString(L"title")));
  daysAfterLabel_->setText(Text(GetString(L"show_during_the_next")));
  daysAfterUnit_->setText(QString());
  alarmGroup_->setTitle(Text(GetString(L"alarm")));
  secondsLabel_->setText(Text(GetString(L"show_alarm_window")));
  secondsUnit_->setText(Text(GetString(L"seconds")));
  hotKeyGroup_->setTitle(Text(GetString(L"hot_key")));
  transparencyGroup_->setTitle(Text(GetString(L"transparency")));
  showIgnoredAlarms_->setText(Text(GetString(L"show_ignored_alarms")));
  deleteOldAlarms_->setText(Text(GetString(L"delete_old_alarms")));
  playAlarmSound_->setText(Text(GetString(L"enable_alarm_sound")));
}

void SettingsDlg::accept() {
  SettingsDlgFields fields;
  fields.daysAfter = daysAfter_->text().toStdWString();
  fields.showAlarmSeconds = showAlarmSeconds_->text().toStdWString();
  fields.hotKeyIndex = hotKey_->currentIndex();
  fields.showIgnoredAlarms = showIgnoredAlarms_->isChecked();
  fields.deleteOldAlarms = deleteOldAlarms_->isChecked();
  fields.playAlarmSound = playAlarmSound_->isChecked();
  fields.transparency = transparency_->value();
  // Apply answers with the id of a message text when it refuses the fields. That id is looked up
  // in this dialog's language section.
  if (const std::optional<std::wstring> failure = model_.Apply(fields)) {
    QMessageBox::warning(this, windowTitle(), Text(GetString(*failure)));
    // The dialog stays open with what the user typed, so the value can be corrected.
    return;
  }
  QDialog::accept();
}
