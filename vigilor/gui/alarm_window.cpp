/*
 * Provides the desktop alarm popup and the services that show it: a frameless, always-on-top tool
 * window that takes no focus, with the alarm text, a link to the document, and a close button or a
 * single-shot timer governed by AutoCloseCountdown. Closing only hides the popup and stamps the
 * hiding time from the wall clock; Destroy or the destructor tells the owner once through
 * functions_.destroyed. Failures to open a document go to standard error and, while the
 * application object is registered, to a non-modal box posted to it.
 */
#include "vigilor/gui/alarm_window.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/program_folder.h"
#include "common/text_conversion.h"
#include "platform/alarm_sound.h"
#include "platform/file_opener.h"
#include "vigilor/tocsinet_app.h"

// Resources of a static library are linked only when something names them, and the
// macro must be used outside any namespace.
static void InitializeProgramResources() {
  // Runs once, from ProgramIcon's static initializer, before the first icon is loaded.
  Q_INIT_RESOURCE(vigilor);
}

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

constexpr int kPopupWidth = 320;
constexpr int kIconSize = 32;

QString ToQString(const std::wstring& text) {
  return QString::fromStdWString(text);
}

// A failure to open a document may be heard on the thread that waits for xdg-open:
// the box is posted to the application object, and never once that is gone.
std::mutex noticeLock;
// Set by DesktopOpenFailureReport and cleared by the post routine when the application object is
// destroyed.
QCoreApplication* noticeTarget = nullptr;  // guarded by noticeLock

void ForgetNoticeTarget() {
  std::lock_guard hold(noticeLock);
  noticeTarget = nullptr;
}

void ShowDocumentNotOpened(const QString& document, const QString& reason) {
  // Not modal: the popups and the engine's timers go on meanwhile.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vigilor"),
                              QStringLiteral("The document could not be opened:\n%1").arg(document), QMessageBox::Ok);
  box->setObjectName(QStringLiteral("documentNotOpened"));
  box->setInformativeText(reason);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

void ReportDocumentNotOpened(const std::wstring& document, const std::string& reason) {
  std::cerr << ("vigilor: the document " + CPCommon::WideToUtf8(document) + " could not be opened: " + reason + "\n")
            << std::flush;
  const QString path = ToQString(document);
  const QString why = QString::fromStdString(reason);
  std::lock_guard hold(noticeLock);
  // The lock is held across the post, so ForgetNoticeTarget cannot clear the target in between;
  // the queued call then builds the box on the application object's thread.
  if (noticeTarget == nullptr) return;
  QMetaObject::invokeMethod(noticeTarget, [path, why] { ShowDocumentNotOpened(path, why); }, Qt::QueuedConnection);
}

}  // namespace

AlarmWindow::AlarmWindow(AlarmWindowFunctions functions, AlarmId_t id, WallClock clock)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      functions_(std::move(functions)),
      id_(std::move(id)),
      clock_(std::move(clock)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setWindowIcon(ProgramIcon());
  setWindowTitle(QStringLiteral("Vigilor"));
  setFixedWidth(kPopupWidth);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(ProgramIcon().pixmap(kIconSize, kIconSize));
  icon->setAlignment(Qt::AlignTop);

  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("text"));
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);

  link_ = new QLabel(this);
  link_->setObjectName(QStringLiteral("link"));
  link_->setTextFormat(Qt::RichText);
  link_->setWordWrap(true);
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // The href is ignored: any activated link opens the document.
  connect(link_, &QLabel::linkActivated, this, [this] { OpenDocument(); });

  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("close"));
  close_->setText(QStringLiteral("\u00D7"));
  close_->setAutoRaise(true);
  close_->setFocusPolicy(Qt::NoFocus);
  connect(close_, &QToolButton::clicked, this, [this] { CloseByUser(); });

  autoClose_ = new QTimer(this);
  autoClose_->setObjectName(QStringLiteral("autoClose"));
  autoClose_->setSingleShot(true);
  // Expiry counts as a close by the user: the popup is hidden, not destroyed.
  connect(autoClose_, &QTimer::timeout, this, [this] { CloseByUser(); });

  auto* texts = new QVBoxLayout;
  texts->addWidget(text_);
  texts->addWidget(link_);
  auto* row = new QHBoxLayout(this);
  row->addWidget(icon);
  row->addLayout(texts, 1);
  row->addWidget(close_, 0, Qt::AlignTop);
}

AlarmWindow::~AlarmWindow() {
  // destroyed_ keeps the callback to a single call when Destroy ran before the deferred delete.
  if (!destroyed_) {
    destroyed_ = true;
    if (functions_.destroyed) functions_.destroyed(this);
  }
}

void AlarmWindow::SetTexts(const std::wstring& text, const std::wstring& document) {
  document_ = document;
  text_->setText(ToQString(text));
  // The path is HTML-escaped because the link label is rich text; the tooltip shows it plain.
  link_->setText(QStringLiteral("<a href=\"open\">%1</a>").arg(ToQString(document).toHtmlEscaped()));
  link_->setToolTip(ToQString(document));
  // Fits the height to the wrapped text at the fixed width.
  adjustSize();
}

void AlarmWindow::CreatePopup(const QPoint& point, const SettingsCtx& settings) {
  ApplySettings(settings);
  move(point);
  // ApplySettings runs while the window is still hidden, so the countdown learns the display time
  // before OnShow is told this is a first showing.
  Show();
  update();
}

void AlarmWindow::ApplySettings(const SettingsCtx& settings) {
  setWindowOpacity(PopupOpacity(TransparencyAlpha(settings.transparency)));
  // The countdown decides, from the new display time and whether the popup is showing, whether the
  // timer is restarted, stopped or kept.
  Follow(countdown_.OnSettings(settings.show_alarm_seconds, isVisible()));
}

void AlarmWindow::Show() {
  // Read before show(), so the countdown can tell a first showing from a repeated one.
  const bool wasShown = isVisible();
  show();
  Follow(countdown_.OnShow(wasShown));
}

void AlarmWindow::Hide(std::int64_t now) {
  // Stopping the timer keeps its expiry from hiding the popup a second time and restamping
  // hiddenAt_.
  hiddenAt_ = now;
  autoClose_->stop();
  hide();
}

void AlarmWindow::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  autoClose_->stop();
  hide();
  if (functions_.destroyed) functions_.destroyed(this);
  // Deferred so that a call from one of this window's own slots does not delete it while Qt is
  // still inside that slot.
  deleteLater();
}

int AlarmWindow::TitleHeight() const {
  // From the window's top edge to the bottom of the taller of the first text line
  // and the close button.
  const int firstLine = text_->contentsMargins().top() + text_->fontMetrics().height();
  const int strip = layout()->contentsMargins().top() + std::max(firstLine, close_->sizeHint().height());
  return std::min(strip, Height());
}

bool AlarmWindow::IsCountingDown() const {
  return autoClose_->isActive();
}

void AlarmWindow::closeEvent(QCloseEvent* event) {
  // A popup is only ever hidden by closing; its manager destroys it.
  event->ignore();
  CloseByUser();
}

void AlarmWindow::Follow(AutoCloseCountdown::Action action) {
  switch (action) {
    case AutoCloseCountdown::Action::kKeep:
      break;
    case AutoCloseCountdown::Action::kRestart:
      // A timer counts at most INT_MAX ms (24 days); a longer display time is that.
      autoClose_->start(static_cast<int>(std::min<std::int64_t>(countdown_.Milliseconds(), INT_MAX)));
      break;
    case AutoCloseCountdown::Action::kStop:
      autoClose_->stop();
      break;
  }
}

void AlarmWindow::CloseByUser() {
  if (destroyed_) return;
  Hide(clock_());
}

void AlarmWindow::OpenDocument() {
  if (destroyed_ || !functions_.open) return;
  try {
    functions_.open(this);
  } catch (const std::exception&) {
    // Nothing leaves a slot: the request is dropped, as when no block can be made.
  }
}

AlarmWindowFactory::AlarmWindowFactory(WallClock clock) : clock_(std::move(clock)) {}

AlarmPopup* AlarmWindowFactory::CreatePopup(AlarmWindowFunctions functions, const AlarmId_t& id,
                                            const std::wstring& document, const std::wstring& text,
                                            const SettingsCtx& settings) {
  auto* window = new AlarmWindow(std::move(functions), id, clock_);
  window->SetTexts(text, document);
  window->CreatePopup(QPoint(100, 100), settings);
  return window;
}

QIcon ProgramIcon() {
  // A function-local static runs the resource registration exactly once, thread-safely, before the
  // first icon is made.
  static const bool initialized = (InitializeProgramResources(), true);
  (void)initialized;
  return QIcon(QStringLiteral(":/vigilor/vigilor.png"));
}

ScreenRect DesktopWorkArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  // Converted from position and size to edge coordinates: an area at (0, 27) of 1920 by 1053 gives
  // 0, 27, 1920, 1080.
  return {area.x(), area.y(), area.x() + area.width(), area.y() + area.height()};
}

std::filesystem::path AlarmSoundFile() {
  try {
    return CPCommon::ProgramFolder() / "sounds" / "alarm.wav";
  } catch (const std::exception&) {
    // When the program folder cannot be found, the path is relative to the current folder.
    return "sounds/alarm.wav";
  }
}

OpenDocumentExchange::FailureReport DesktopOpenFailureReport() {
  std::lock_guard hold(noticeLock);
  QCoreApplication* application = QCoreApplication::instance();
  // Registering once per application object keeps the post routine from being added again on every
  // call.
  if (application != nullptr && noticeTarget != application) {
    noticeTarget = application;
    // Run by the application object's destructor, which empties its list each time.
    qAddPostRoutine(&ForgetNoticeTarget);
  }
  return &ReportDocumentNotOpened;
}

AlarmWindowServices DesktopAlarmWindowServices() {
  return {
      .popups = std::make_shared<AlarmWindowFactory>([] { return CTocsinetApp::Current().Now(); }),
      .workArea = &DesktopWorkArea,
      .sound = std::make_shared<Platform::CanberraAlarmSound>(AlarmSoundFile()),
      .openDocument = std::make_shared<OpenDocumentExchange>(Platform::DefaultFileOpener(), std::filesystem::path(),
                                                             std::nullopt, DesktopOpenFailureReport()),
  };
}

}  // namespace CorvantiPellora::Tocsinet::Gui
