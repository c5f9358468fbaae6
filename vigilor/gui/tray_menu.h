#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

namespace CorvantiPellora::Tocsinet::Gui::Controls {

// The mouse messages the tray icon reports, by their desktop numbers.
inline constexpr int kTrayLeftButtonUp = 514;
inline constexpr int kTrayLeftButtonDoubleClick = 515;
inline constexpr int kTrayRightButtonUp = 517;
inline constexpr int kTrayMiddleButtonUp = 520;

// The mouse message of a tray activation.
int TrayMouseMessage(QSystemTrayIcon::ActivationReason reason);

// The tray icon and its menu: Replay, AddFile..., ShowWindow, a separator, Exit.
// The menu's commands go to the command handler by their ids. User-interface
// thread only.
class TrayMenu : public QObject {
  Q_OBJECT

 public:
  using CommandHandler = std::function<void(int commandId)>;

  explicit TrayMenu(CommandHandler commands, QObject* parent = nullptr);
  ~TrayMenu() override;

  void SetDoubleClickHandler(std::function<void()> handler);
  // Makes the icon (the program's icon, no tip); it is not put in the notification
  // area until AddIcon.
  void CreateIcon();
  // Sets the menu's texts in the current language.
  void LoadTexts();
  // Shows the menu at the mouse pointer, in front.
  void ShowMenu();
  void AddIcon();
  void RemoveIcon();
  bool IconVisible() const;

  // The tray icon's callback: a double click calls the double-click handler, a
  // right-button release shows the menu, and both answer 1; any other message
  // answers 0 and does nothing.
  int OnTrayNotify(int mouseMessage);

  QMenu& Menu() { return *menu_; }
  // The menu's action of a command id, or null.
  QAction* Action(int commandId) const;

 private:
  CommandHandler commands_;
  std::function<void()> doubleClick_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace CorvantiPellora::Tocsinet::Gui::Controls
