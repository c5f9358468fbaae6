/*
 * Builds and runs the program's main window. It fills in missing parts of its environment with
 * desktop defaults, wires command ids to menu, toolbar and tray actions, and drives alarm popups
 * and delivery from a repeating timer and from engine events. Handlers that can throw run through
 * Guarded, which prints the error to stderr so the event loop carries on. Create must run once
 * after construction: it builds the view, actions, tray icon and timer, then restores the saved
 * window place. ShutDown stops the timer, tray, hot key and popups once, and FinishDelivery ends
 * mail and SMS delivery at exit.
 */
#include "vigilor/gui/main_frame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QWindowStateChangeEvent>

#include "platform/registry_store.h"
#include "vigilor/alarms_settings_file.h"
#include "vigilor/gui/about_dlg.h"
#include "vigilor/gui/alarm_window.h"
#include "vigilor/gui/alarms_list_wnd.h"
#include "vigilor/gui/alarms_view.h"
#include "vigilor/gui/hot_key.h"
#include "vigilor/gui/looks.h"
#include "vigilor/gui/main_frame_rules.h"
#include "vigilor/gui/settings_dlg.h"
#include "vigilor/gui/tray_menu.h"
#include "vigilor/sms_alarm_sync.h"
#include "vigilor/sms_sync_worker.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui {

namespace {

// Looks the key up under the element's prefix and converts the wide text to a QString.
QString Text(const LanguageLib::MultiLanguageElement& element, const wchar_t* key) {
  return QString::fromStdWString(element.GetString(key));
}

// VIGILOR_FIRST_MAIL_RETRY_SECONDS (1 to 300) shortens the wait before the first try
// again of a mail, so that a test of the real program need not wait half a minute.
std::chrono::milliseconds FirstMailRetry() {
  const std::chrono::milliseconds kDefault = AlarmDeliveryServices().firstRetry;
  const char* text = std::getenv("VIGILOR_FIRST_MAIL_RETRY_SECONDS");
  if (text == nullptr || *text == '\0') return kDefault;
  char* end = nullptr;
  // strtol leaves end on the first non-digit, so "5" gives five seconds while "5s", "0" or "301"
  // fall back to the default.
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 1 || seconds > 300) return kDefault;
  return std::chrono::seconds(seconds);
}

}  // namespace

CMainFrame::CMainFrame(MainFrameEnvironment environment)
    : MultiLanguageElement(L"/alarms/main_frame"), environment_(std::move(environment)) {
  // Each empty part of the environment gets its desktop default, so a caller such as a test can
  // inject only the parts it needs.
  if (environment_.postvaneFile.empty()) environment_.postvaneFile = L"libPostvane.so";
  if (!environment_.popupServices.popups) environment_.popupServices = DesktopAlarmWindowServices();
  if (!environment_.hotKey) environment_.hotKey = MakeDesktopHotKey();
  // This must be recorded before the default component is filled in, because after that line
  // smsComponent is never empty. It tells FinishDelivery to cut the process-wide SmsAlarmSync
  // calls.
  usesProcessSms_ = !environment_.smsComponent;
  if (!environment_.smsComponent) environment_.smsComponent = &SmsAlarmSync::Instance;
  if (!environment_.alarmsSettingsPath) environment_.alarmsSettingsPath = &GetAlarmsSettingsPath;

  tray_ = std::make_unique<Controls::TrayMenu>([this](int id) { OnCommand(id); });
  popups_ = std::make_unique<AlarmWindowManager>(environment_.popupServices);
  postvane_.Load(environment_.postvaneFile);
  // The stored look is only read here; Create applies it once the actions exist.
  look_ = ReadStoredLook(Platform::RegistryStore(Platform::RegistryRoot::kCurrentUser));
  emailFactory_ = postvane_.ResolveAs<Postvane::GetEmailManagerFunction>("GetEmailManager");

  hotKey_ = environment_.hotKey;
  // A hot key press replays the popups, and an exception from Replay is printed rather than thrown
  // back into the event loop.
  hotKey_->SetHandler([this] { Guarded("the hot key", [this] { Replay(); }); });
  alarmsSettingsFile_ = environment_.alarmsSettingsPath();
  // The email settings and the mailed-alarms file both live beside the alarms settings file.
  const std::filesystem::path& alarmsSettingsFile = alarmsSettingsFile_;
  delivery_ = std::make_unique<AlarmDelivery>(AlarmDeliveryServices{
      // The manager is asked for at every message and never kept.
      .sendMail = [factory = emailFactory_](const Postvane::EmailMessage& message) { factory()->SendMail(message); },
      .emailSettingsFile = EmailSettingsBeside(alarmsSettingsFile),
      // Takes nothing of the frame: a pass left running at exit outlives it.
      .smsPass =
          [component = environment_.smsComponent,
           failed = smsPassFailed_](const SmsWorkers::StopRequested& stopRequested) {
            // The pass reaches the engine through CTocsinetApp::Instance and does nothing once
            // there is no application.
            if (CTocsinetApp* app = CTocsinetApp::Instance()) {
              const bool reached = SyncWatchedDocuments(*app->GetAlarmsManager(), component, stopRequested);
              // A failure is recorded only when the pass was not asked to stop, so a pass cut at
              // exit is not counted as failed; RetryFailedSmsPass reads this flag.
              if (!stopRequested()) failed->store(!reached);
            }
          },
      .mailedAlarmsFile = MailedAlarmsFile::Beside(alarmsSettingsFile),
      .report = environment_.deliveryReport,
      .firstRetry = FirstMailRetry(),
      .steadyClock = {},
  });
}

CMainFrame::~CMainFrame() {
  // ShutDown comes first. The handler is then cleared so that a late press cannot reach a frame
  // being destroyed; Unregister does nothing when ShutDown already let the combination go.
  ShutDown();
  hotKey_->SetHandler({});
  hotKey_->Unregister();
}

void CMainFrame::Create() {
  // Later calls do nothing, so the widgets, timer and tray icon are built only once.
  if (created_) return;
  created_ = true;

  view_ = new AlarmsView(this);
  setCentralWidget(view_);
  BuildActions();

  auto* toolBar = new QToolBar(this);
  toolBar->setObjectName(QStringLiteral("Standard"));
  toolBar->setWindowTitle(QStringLiteral("Standard"));
  toolBar->setFloatable(false);
  toolBar->addAction(Action(Commands::kAddFile));
  toolBar->addAction(Action(Commands::kRemoveFile));
  toolBar->addAction(Action(Commands::kPreferences));
  toolBar->addSeparator();
  toolBar->addAction(Action(Commands::kReplay));
  addToolBar(Qt::TopToolBarArea, toolBar);
  statusBar()->showMessage(QString());

  // The look is applied after BuildActions so that its action exists and can be checked.
  ApplyLook(static_cast<unsigned>(look_));

  tray_->SetDoubleClickHandler([this] { RestoreFromTray(); });
  tray_->CreateIcon();

  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMilliseconds);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  timer_->start();

  // Fills in the texts of the menus just built, and also removes and re-adds the tray icon created
  // above.
  OnLanguageChanged();
  // Comes last because the default size needs the view's widths and the actions' texts.
  RestoreWorkspace();
}

QAction* CMainFrame::MakeAction(int commandId, const std::function<void()>& handler) {
  // The command id kept in the action's data is what Action searches for. Adding the action to the
  // window puts it in actions() and lets its shortcut work.
  auto* action = new QAction(this);
  action->setData(commandId);
  connect(action, &QAction::triggered, this, [this, handler] { Guarded("a command", handler); });
  addAction(action);
  return action;
}

void CMainFrame::BuildActions() {
  // Add and Remove belong to the view, which enables Remove with its selection.
  view_->AddDocumentAction()->setData(Commands::kAddFile);
  // The view's actions get ids too, though Action returns them directly once the view exists.
  view_->RemoveDocumentAction()->setData(Commands::kRemoveFile);
  MakeAction(Commands::kReplay, [this] { Replay(); });
  MakeAction(Commands::kExit, [this] { Exit(); });
  MakeAction(Commands::kPreferences, [this] { OnPreferences(); });
  MakeAction(Commands::kAbout, [this] {
    if (environment_.showAbout) {
      environment_.showAbout(this);
    } else {
      CAboutDlg(this).exec();
    }
  });

  auto* looks = new QActionGroup(this);
  for (const LookInfo& look : Looks()) {
    // The looks share an exclusive group, so checking one look unchecks the others.
    QAction* action = MakeAction(static_cast<int>(look.id), [this, id = look.id] { ApplyLook(id); });
    action->setText(QString::fromWCharArray(look.text));
    action->setToolTip(action->text());
    action->setCheckable(true);
    looks->addAction(action);
  }

  QMenuBar* bar = menuBar();
  // The menus start without titles. OnLanguageChanged names the first three menu-bar entries in
  // this order: file, options, help.
  QMenu* file = bar->addMenu(QString());
  file->addAction(Action(Commands::kAddFile));
  file->addAction(Action(Commands::kRemoveFile));
  file->addSeparator();
  file->addAction(Action(Commands::kReplay));
  file->addSeparator();
  file->addAction(Action(Commands::kExit));
  QMenu* options = bar->addMenu(QString());
  options->addAction(Action(Commands::kPreferences));
  QMenu* help = bar->addMenu(QString());
  help->addAction(Action(Commands::kAbout));
}

QAction* CMainFrame::Action(int commandId) const {
  // Before Create, view_ is null and Add and Remove fall through to the search, which finds
  // nothing for them.
  if (view_ != nullptr) {
    if (commandId == Commands::kAddFile) return view_->AddDocumentAction();
    if (commandId == Commands::kRemoveFile) return view_->RemoveDocumentAction();
  }
  for (QAction* action : actions()) {
    if (action->data().toInt() == commandId) return action;
  }
  return nullptr;
}

void CMainFrame::OnCommand(int commandId) {
  // Showing the window has no action of its own, so the tray's command is handled here; an unknown
  // id does nothing.
  if (commandId == Commands::kShowWindow) {
    Guarded("the tray menu", [this] { RestoreFromTray(); });
    return;
  }
  if (QAction* action = Action(commandId)) action->trigger();
}

bool CMainFrame::TrayAvailable() const {
  return environment_.trayAvailable ? environment_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void CMainFrame::ReportNoTray() {
  if (noTrayReported_) return;
  noTrayReported_ = true;
  std::cerr << "vigilor: no notification area on this desktop; the main window stays shown so that it can be reached\n";
}

void CMainFrame::MinimizeToTray() {
  // Without a notification area, hiding would leave no way back to the window, so it stays shown.
  if (!TrayAvailable()) {
    ReportNoTray();
    show();
    return;
  }
  showMinimized();
  hide();
}

void CMainFrame::RestoreFromTray() {
  // The minimized flag is cleared before showNormal so that the window comes back at its normal
  // size.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  showNormal();
  activateWindow();
  raise();
  repaint();
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only a change into the minimized state is handled.
  if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
  if (!TrayAvailable()) {
    ReportNoTray();
    return;
  }
  // Leaves the taskbar: only the tray icon remains.
  QTimer::singleShot(0, this, [this] {
    // Hiding runs on the next pass of the event loop, and the state is checked again because the
    // window may have been restored in between.
    if (isMinimized()) hide();
  });
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The close is refused unless the frame has shut down: the window goes to the tray, or is
  // minimized when there is no tray. Closing never quits; only Exit does.
  event->ignore();
  if (shutDown_) {
    event->accept();
    return;
  }
  if (!TrayAvailable()) {
    ReportNoTray();
    showMinimized();
    return;
  }
  hide();
}

void CMainFrame::ShutDown() {
  // Runs once. The timer is null when Create never ran.
  if (shutDown_) return;
  shutDown_ = true;
  if (timer_ != nullptr) timer_->stop();
  tray_->RemoveIcon();
  hotKey_->Unregister();
  popups_->CloseAll();
  hide();
}

void CMainFrame::Exit() {
  ShutDown();
  QCoreApplication::quit();
}

bool CMainFrame::FinishDelivery(bool displayGone) {
  // When the display has gone, the calls that ShutDown makes to the tray, hot key, popups and
  // window are skipped, and only the timer stops.
  if (displayGone) {
    // Every call to a display that has gone would fail or wait on it.
    shutDown_ = true;
    if (timer_ != nullptr) timer_->stop();
  } else {
    ShutDown();
  }
  // The call is cut rather than waited for: a slow proxy would otherwise hold the end
  // for the whole of its limits, minutes, with no window left to show for it.
  if (usesProcessSms_) SmsAlarmSync::EndCalls();
  // One limit for both: the SMS pass has its call cut and ends within moments.
  return delivery_->Finish(AlarmDelivery::kMailAtExit, AlarmDelivery::kMailAtExit);
}

// noexcept so that no exception leaves a Qt slot or a callback.
void CMainFrame::Guarded(const char* what, const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vigilor: %s failed: %s\n", what, error.what());
  } catch (...) {
    std::fprintf(stderr, "vigilor: %s failed\n", what);
  }
}

void CMainFrame::OnTimer() {
  // After shut down, a tick that is still queued does nothing.
  if (shutDown_) return;
  // The popups' refresh first: it lets go of documents that no longer exist, whose
  // alarms are then not mailed.
  Guarded("the popup refresh", [this] { popups_->Refresh(); });
  Guarded("the alarm delivery", [this] { delivery_->Refresh(); });
  RetryFailedSmsPass();
}

// Every tick at first, then at doubling intervals up to about five minutes while the
// passes keep failing.
void CMainFrame::RetryFailedSmsPass() {
  constexpr int kLongestRetryTicks = 32;
  // A pass that succeeds resets the back-off, so a later failure is retried on the next tick
  // again.
  if (!smsPassFailed_->load()) {
    smsRetryTicks_ = 0;
    smsRetryEvery_ = 1;
    return;
  }
  // Traced with the flag set: passes start on ticks 1, 3, 7, 15 and 31, as the gap doubles 1, 2,
  // 4, 8, 16. After that the gap stays at 32 ticks.
  if (++smsRetryTicks_ < smsRetryEvery_) return;
  smsRetryTicks_ = 0;
  smsRetryEvery_ = std::min(smsRetryEvery_ * 2, kLongestRetryTicks);
  delivery_->StartSmsPass();
}

void CMainFrame::Replay() {
  // The popups are shown again, then laid out.
  popups_->Reshow(false);
  popups_->Arrange();
}

void CMainFrame::OnPreferences() {
  CTocsinetApp& app = CTocsinetApp::Current();
  SettingsDlg dialog(app.GetSettings(), this);
  // Settings change only when the dialog is accepted.
  if (dialog.exec() == QDialog::Accepted) app.SetSettings(dialog.Settings());
}

void CMainFrame::RefreshAlarms() {
  if (shutDown_) return;
  // Each on its own: an alarm is mailed whether or not its popup can be made.
  Guarded("the popup refresh", [this] { popups_->Refresh(); });
  Guarded("the alarm delivery", [this] { delivery_->Refresh(); });
  // The SMS pass starts after every refresh, whichever event asked for it.
  delivery_->StartSmsPass();
}

void CMainFrame::ApplyLook(unsigned id) {
  // The id is kept and stored even when it names no look. Only a known id installs a look and
  // checks its action.
  look_ = static_cast<int>(id);
  if (const LookInfo* look = FindLook(id)) {
    InstallLook(*look);
    if (QAction* action = Action(static_cast<int>(id))) action->setChecked(true);
  }
  update();
  Platform::RegistryStore store(Platform::RegistryRoot::kCurrentUser);
  StoreLook(store, look_);
}

void CMainFrame::OnFilesReloaded() {
  // Each engine file event leads to the same full refresh; the path is not used.
  Guarded("an engine event", [this] { RefreshAlarms(); });
}

void CMainFrame::OnFileAdded(const std::filesystem::path& /*path*/) {
  Guarded("an engine event", [this] { RefreshAlarms(); });
}

void CMainFrame::OnFileRemoved(const std::filesystem::path& /*path*/) {
  Guarded("an engine event", [this] { RefreshAlarms(); });
}

void CMainFrame::OnFileChanged(const std::filesystem::path& /*path*/) {
  Guarded("an engine event", [this] { RefreshAlarms(); });
}

void CMainFrame::OnSettingsChanged(SettingsChange change) {
  Guarded("a settings change", [this, change] {
    // The settings are read at the time of the change, and StepsForSettingsChange decides which of
    // the three steps run.
    const SettingsCtx settings = CTocsinetApp::Current().GetSettings();
    const SettingsChangeSteps steps = StepsForSettingsChange(change);
    if (steps.reshowPopups) popups_->Reshow(true);
    if (steps.refreshAlarms) RefreshAlarms();
    if (steps.replaceHotKey) ApplyHotKey(*hotKey_, settings.hot_key);
  });
}

void CMainFrame::OnAlarmIgnored(const AlarmId_t& id, bool ignored) {
  // Capturing id by reference is sound because Guarded runs the handler before returning.
  Guarded("an engine event", [this, &id, ignored] {
    // An alarm that becomes ignored loses its popup before the refresh.
    if (ignored) popups_->CloseAlarm(id);
    RefreshAlarms();
  });
}

void CMainFrame::OnLanguageChanged() {
  Guarded("the language change", [this] {
    setWindowTitle(Text(*this, L"title"));
    const std::pair<int, const wchar_t*> commands[] = {
        {Commands::kAddFile, L"menu/file/add"},         {Commands::kRemoveFile, L"menu/file/remove"},
        {Commands::kReplay, L"menu/file/replay"},       {Commands::kExit, L"menu/file/exit"},
        {Commands::kPreferences, L"menu/options/prefernces"}, {Commands::kAbout, L"menu/help/about"},
    };
    for (const auto& [id, key] : commands) {
      if (QAction* action = Action(id)) action->setText(Text(*this, key));
    }
    const wchar_t* titles[] = {L"menu/file/title", L"menu/options/title", L"menu/help/title"};
    const QList<QAction*> menus = menuBar()->actions();
    // Bounded by both three and the menu count, so a bar with fewer entries is never overrun.
    for (int position = 0; position < 3 && position < menus.size(); ++position) {
      menus[position]->setText(Text(*this, titles[position]));
    }
    tray_->LoadTexts();
    // After shut down the tray icon stays removed.
    if (shutDown_) return;
    // Put back in the notification area, as a tray host that restarted forgets it.
    tray_->RemoveIcon();
    tray_->AddIcon();
  });
}

namespace {

// Whether a strip along the top of the place, where the title bar is, lies on a
// screen: a place kept from a screen that has gone is not used.
bool OnSomeScreen(const WindowPlace& place) {
  constexpr int kStripHeight = 24;
  constexpr int kLeastWidth = 100;
  // A place at (0, -30) that is 800 wide has its strip between y -30 and -6, which misses a screen
  // starting at 0, so the default placement is used. A window narrower than 100 only needs its own
  // width on screen.
  const QRect strip(place.left, place.top, place.width, kStripHeight);
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect seen = strip.intersected(screen->availableGeometry());
    if (seen.width() >= std::min(kLeastWidth, place.width) && seen.height() > 0) return true;
  }
  return false;
}

}  // namespace

QSize CMainFrame::DefaultWindowSize() const {
  constexpr int kHeight = 440;
  // Wide enough for the document list and every alarm column whole.
  const QSize hint = sizeHint();
  // The frame's own width around the view: margins and anything beside the central widget.
  const int around = std::max(0, hint.width() - view_->sizeHint().width());
  const int width = around + view_->FilesWidth() + view_->handleWidth() + view_->Alarms().WidthForColumns();
  return {std::max(hint.width(), width), std::max(hint.height(), kHeight)};
}

void CMainFrame::RestoreWorkspace() {
  workspaceFile_ = environment_.workspaceFile ? environment_.workspaceFile()
                                              : WorkspaceFileBeside(alarmsSettingsFile_);
  const MainWindowWorkspace workspace = ReadWorkspace(workspaceFile_);
  if (workspace.documentsWidth) view_->SetFilesWidth(*workspace.documentsWidth);
  if (!workspace.alarmColumns.empty()) view_->Alarms().SetColumnWidths(workspace.alarmColumns);
  if (workspace.window && OnSomeScreen(*workspace.window)) {
    resize(workspace.window->width, workspace.window->height);
    move(workspace.window->left, workspace.window->top);
  } else {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, a 1024 by 768 area stands in.
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // The size is capped to the area and then centred: 900 by 440 in a 1920 by 1040 area at the
    // origin is moved to (510, 300).
    const QSize size = DefaultWindowSize().boundedTo(area.size());
    resize(size);
    move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
  }
  windowPlace_ = WindowPlace{pos().x(), pos().y(), width(), height()};
  // The text of what was read, so a save that would write the same text writes nothing.
  workspaceWritten_ = FormatWorkspace(workspace);

  workspaceTimer_ = new QTimer(this);
  workspaceTimer_->setSingleShot(true);
  // The timer is single-shot and restarted by each move or resize, so the save waits until changes
  // have stopped for a second.
  workspaceTimer_->setInterval(1000);
  connect(workspaceTimer_, &QTimer::timeout, this,
          [this] { Guarded("keeping the window's size", [this] { SaveWorkspace(); }); });
  connect(&view_->Alarms(), &AlarmsListWnd::ColumnsResized, this, [this] { ScheduleWorkspaceSave(); });
  connect(view_, &QSplitter::splitterMoved, this, [this] { ScheduleWorkspaceSave(); });
  // Set last: until here, ScheduleWorkspaceSave and SaveWorkspace do nothing, because the timer
  // and file are not ready.
  workspaceRestored_ = true;
}

void CMainFrame::ScheduleWorkspaceSave() {
  if (workspaceRestored_ && !shutDown_) workspaceTimer_->start();
}

void CMainFrame::SaveWorkspace() {
  if (!workspaceRestored_) return;
  workspaceTimer_->stop();
  // A minimized, maximized or full-screen window keeps its last normal place.
  if (!isMinimized() && !isMaximized() && !isFullScreen()) {
    windowPlace_ = WindowPlace{pos().x(), pos().y(), width(), height()};
  }
  MainWindowWorkspace workspace;
  workspace.window = windowPlace_;
  workspace.documentsWidth = view_->FilesWidth();
  // Column widths are only kept once the user has sized them, so the default widths keep applying
  // until then.
  if (view_->Alarms().ColumnsSizedByUser()) workspace.alarmColumns = view_->Alarms().ColumnWidths();
  std::string text = FormatWorkspace(workspace);
  if (text == workspaceWritten_) return;
  if (const std::error_code error = WriteWorkspace(workspaceFile_, workspace)) {
    // Reported once per run. workspaceWritten_ stays as it was, so the next save tries again.
    if (!workspaceFailureReported_) {
      workspaceFailureReported_ = true;
      std::cerr << "vigilor: the window's size cannot be kept in " << workspaceFile_.string() << ": "
                << error.message() << "\n";
    }
    return;
  }
  workspaceWritten_ = std::move(text);
}

void CMainFrame::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // Only while visible, so the moves and resizes made while setting up are not saved.
  if (isVisible()) ScheduleWorkspaceSave();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (isVisible()) ScheduleWorkspaceSave();
}

void CMainFrame::hideEvent(QHideEvent* event) {
  // Saves before hiding, which happens when the window goes to the tray, is closed or shuts down.
  Guarded("keeping the window's size", [this] { SaveWorkspace(); });
  QMainWindow::hideEvent(event);
}

// Both waits are left to the delivery object.
void CMainFrame::WaitForEmails() { delivery_->WaitForEmails(); }

void CMainFrame::WaitForSmsWorkers() { delivery_->WaitForSmsPasses(); }

}  // namespace CorvantiPellora::Tocsinet::Gui
