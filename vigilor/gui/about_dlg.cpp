/*
 * Builds the About dialog as a grid: the 32-pixel program icon spanning both rows of the first
 * column, the name-and-version line above the description in the second, and an OK box spanning
 * both rows at the right that accepts the dialog.
 */
#include "vigilor/gui/about_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "vigilor/gui/alarm_window.h"

namespace CorvantiPellora::Tocsinet::Gui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Manager"));
  auto* layout = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(new QLabel(QStringLiteral("Vigilor Version 1.0"), this), 0, 1);
  layout->addWidget(new QLabel(QStringLiteral("Alarms of your planning documents, on the desktop, by e-mail and by SMS."), this), 1, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons, 0, 2, 2, 1, Qt::AlignTop);
}

}  // namespace CorvantiPellora::Tocsinet::Gui
