#pragma once

#include <QDialog>

namespace CorvantiPellora::Tocsinet::Gui {

// Help > About: the program's icon, its name and version, one line on what it does,
// and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace CorvantiPellora::Tocsinet::Gui
