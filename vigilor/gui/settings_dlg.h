#pragma once

#include <QDialog>

#include "language/multi_language_element.h"
#include "vigilor/gui/settings_dlg_model.h"
#include "vigilor/settings_ctx.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace CorvantiPellora::Tocsinet::Gui {
class HotKeyLetters;
}

// The modal dialog in which the user edits the alarm settings. It works on its own
// copy; OK stores the controls into the copy (see SettingsDlgModel::Apply) and
// closes only when every check passed, with a warning box for the first that
// failed. Cancel, or closing the window, leaves the copy as it was. The caller
// hands Settings() to CTocsinetApp::SetSettings after exec() returned Accepted.
class SettingsDlg : public QDialog, public CorvantiPellora::LanguageLib::MultiLanguageElement {
  Q_OBJECT

 public:
  using SettingsCtx = CorvantiPellora::Tocsinet::SettingsCtx;

  // The hot-key list offers the letters that the X keyboard map can type.
  SettingsDlg(const SettingsCtx& settings, QWidget* parent = nullptr);
  SettingsDlg(const SettingsCtx& settings, QWidget* parent, CorvantiPellora::Tocsinet::Gui::HotKeyLetters& letters);
  ~SettingsDlg() override;

  const SettingsCtx& Settings() const { return model_.Settings(); }

  void OnLanguageChanged() override;

 public slots:
  // OK.
  void accept() override;

 private:
  void CreateControls();
  void FillControls();

  CorvantiPellora::Tocsinet::Gui::SettingsDlgModel model_;
  QGroupBox* alarmGroup_ = nullptr;
  QLabel* daysAfterLabel_ = nullptr;
  QLineEdit* daysAfter_ = nullptr;
  QLabel* daysAfterUnit_ = nullptr;
  QLabel* secondsLabel_ = nullptr;
  QLineEdit* showAlarmSeconds_ = nullptr;
  QLabel* secondsUnit_ = nullptr;
  QCheckBox* showIgnoredAlarms_ = nullptr;
  QCheckBox* deleteOldAlarms_ = nullptr;
  QCheckBox* playAlarmSound_ = nullptr;
  QGroupBox* hotKeyGroup_ = nullptr;
  QComboBox* hotKey_ = nullptr;
  QGroupBox* transparencyGroup_ = nullptr;
  QSlider* transparency_ = nullptr;
};
