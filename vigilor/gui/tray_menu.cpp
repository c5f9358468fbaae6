/*
 * Builds the tray icon and its popup menu, and turns tray activations into mouse-message numbers
 * that decide what happens. The constructor makes one action per command id, stores the id as the
 * action's data and forwards its trigger to the command handler; LoadTexts then finds each action
 * through Action to set its text. CreateIcon routes the icon's activations through
 * TrayMouseMessage into OnTrayNotify. AddIcon and RemoveIcon only show or hide an icon that
 * CreateIcon has already made.
 */
#include "vigilor/gui/tray_menu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

#include "language/language_manager.h"
#include "vigilor/gui/alarm_window.h"
#include "vigilor/gui/main_frame.h"

namespace CorvantiPellora::Tocsinet::Gui::Controls {

namespace {

QString Text(const wchar_t* key) {
  return QString::fromStdWString(LanguageLib::LanguageManager::Instance().GetString(key));
}

}  // namespace

// Trigger (a single click) and Unknown fall through to left-button-up, which OnTrayNotify answers
// with 0, so only double clicks and context requests act.
int TrayMouseMessage(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      return kTrayLeftButtonDoubleClick;
    case QSystemTrayIcon::Context:
      return kTrayRightButtonUp;
    case QSystemTrayIcon::MiddleClick:
      return kTrayMiddleButtonUp;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::Unknown:
      break;
  }
  return kTrayLeftButtonUp;
}

TrayMenu::TrayMenu(CommandHandler commands, QObject* parent)
    : QObject(parent), commands_(std::move(commands)), menu_(std::make_unique<QMenu>()) {
  // 0 marks a separator rather than a command, so a command with id 0 would be turned into a
  // separator; the array's order is the order shown.
  const int ids[] = {Commands::kReplay, Commands::kAddFile, Commands::kShowWindow, 0, Commands::kExit};
  for (int id : ids) {
    if (id == 0) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString());
    action->setData(id);
    // The handler is tested when the item fires, so an empty CommandHandler leaves the items inert
    // instead of throwing.
    connect(action, &QAction::triggered, this, [this, id] {
      if (commands_) commands_(id);
    });
  }
  LoadTexts();
}

TrayMenu::~TrayMenu() { doubleClick_ = nullptr; }

void TrayMenu::SetDoubleClickHandler(std::function<void()> handler) { doubleClick_ = std::move(handler); }

void TrayMenu::CreateIcon() {
  // Repeated calls keep the first icon; it is parented to this object, so Qt deletes it along with
  // the TrayMenu.
  if (icon_ != nullptr) return;
  icon_ = new QSystemTrayIcon(ProgramIcon(), this);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { OnTrayNotify(TrayMouseMessage(reason)); });
}

void TrayMenu::LoadTexts() {
  // The menu's own "&Replay", "&AddFile..." and "&ShowWindow" give way to the
  // language texts; so does "&Exit".
  const std::pair<int, const wchar_t*> texts[] = {
      {Commands::kAddFile, L"/alarms/main_frame/menu/file/add"},
      {Commands::kReplay, L"/alarms/main_frame/menu/file/replay"},
      {Commands::kShowWindow, L"/alarms/main_frame/menu/file/show"},
      {Commands::kExit, L"/alarms/main_frame/menu/file/exit"},
  };
  for (const auto& [id, key] : texts) {
    if (QAction* action = Action(id)) action->setText(Text(key));
  }
}

void TrayMenu::ShowMenu() {
  menu_->popup(QCursor::pos());
  // The popup is activated and raised after it opens so that it comes up in front.
  menu_->activateWindow();
  menu_->raise();
}

void TrayMenu::AddIcon() {
  if (icon_ != nullptr) icon_->show();
}

void TrayMenu::RemoveIcon() {
  if (icon_ != nullptr) icon_->hide();
}

// False both before CreateIcon and while the icon is hidden.
bool TrayMenu::IconVisible() const { return icon_ != nullptr && icon_->isVisible(); }

int TrayMenu::OnTrayNotify(int mouseMessage) {
  if (mouseMessage == kTrayLeftButtonDoubleClick) {
    if (doubleClick_) doubleClick_();
    return 1;
  }
  if (mouseMessage == kTrayRightButtonUp) {
    ShowMenu();
    return 1;
  }
  return 0;
}

QAction* TrayMenu::Action(int commandId) const {
  for (QAction* action : menu_->actions()) {
    // Separators carry no data, which reads as 0, so they are skipped explicitly; the first
    // matching action is returned.
    if (action->data().toInt() == commandId && !action->isSeparator()) return action;
  }
  return nullptr;
}

}  // namespace CorvantiPellora::Tocsinet::Gui::Controls
