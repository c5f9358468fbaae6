/*
 * Runs the real AlarmWindow popup and AlarmWindowManager as Qt widgets. AlarmWindowTest builds
 * single popups through the factory with a clock read from its member now and callbacks that
 * record which popups asked to open their document or were destroyed. PopupsOnScreenTest wires a
 * CTocsinetApp, a manager, a recording shell and a socket folder, then writes alarm documents,
 * reports them saved and calls Refresh to make popups. Tests find popups and message boxes among
 * the top-level widgets and flush deferred deletes after Destroy or CloseAll, so no window is left
 * for the next count.
 */
#include "vigilor/gui/alarm_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_opener.h"
#include "platform/tests/message_test_support.h"
#include "platform/tests/scoped_variable.h"
#include "vigilor/document_key.h"
#include "vigilor/gui/alarm_window_text.h"
#include "vigilor/gui/tests/popup_test_support.h"
#include "vigilor/tests/test_support.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// Runs the deletions that deleteLater asked for.
void RunDeferredDeletes() {
  // Tests call this after Destroy or CloseAll so that popups deleted with deleteLater have left
  // the top-level widgets before the next count.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// qobject_cast skips every other top-level widget, such as message boxes.
std::vector<AlarmWindow*> Popups() {
  std::vector<AlarmWindow*> popups;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* popup = qobject_cast<AlarmWindow*>(widget)) popups.push_back(popup);
  }
  return popups;
}

class AlarmWindowTest : public testing::Test {
 protected:

  // A popup as the factory makes it, with the callbacks recorded.
  AlarmWindow* Make(const SettingsCtx& settings = {}) {
    // Each callback appends the popup pointer it receives, so tests compare these vectors with the
    // popups they expect.
    AlarmWindowFunctions functions{
        .open = [this](AlarmPopup* popup) { opened.push_back(popup); },
        .destroyed = [this](AlarmPopup* popup) { destroyed.push_back(popup); },
    };
    // The clock reads the member now, so a test moves time by changing now, e.g. now += 17 before
    // a close shows in HiddenAt.
    AlarmWindowFactory factory([this] { return now; });
    // CreatePopup hands back an AlarmPopup pointer; the tests rely on this factory making an
    // AlarmWindow.
    return static_cast<AlarmWindow*>(
        factory.CreatePopup(functions, id, L"/home/kim/<Q3> & more.plr", FormatAlarmText(L"Call Kim", 1709647620),
                            settings));
  }

  std::int64_t now = 1781000000;
  // The document path holds <, > and &, so the link test can check that the path is escaped inside
  // the link markup.
  AlarmId_t id{L"/home/kim/<Q3> & more.plr", L"{T}", L"{A}", L"{P}"};
  std::vector<AlarmPopup*> opened;
  std::vector<AlarmPopup*> destroyed;
};

TEST_F(AlarmWindowTest, AFramelessTopmostPopupThatTakesNoFocus) {
  AlarmWindow* popup = Make();
  EXPECT_TRUE(popup->isVisible());
  EXPECT_TRUE(popup->isWindow());
  EXPECT_EQ(popup->parentWidget(), nullptr);
  const Qt::WindowFlags flags = popup->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(popup->windowType(), Qt::Tool) << "no taskbar entry";
  EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_NE(QApplication::activeWindow(), popup);
  // A popup that no manager has arranged sits at (100, 100).
  EXPECT_EQ(popup->pos(), QPoint(100, 100));
  // Each test destroys its popups and flushes the deletes so none is counted by a later test.
  popup->Destroy();
  RunDeferredDeletes();
}

TEST_F(AlarmWindowTest, ShowsTheIconTheTextTheLinkAndACloseButton) {
  AlarmWindow* popup = Make();
  // Children are looked up by object name, so renaming them in the window breaks these lookups.
  auto* icon = popup->findChild<QLabel*>("icon");
  auto* text = popup->findChild<QLabel*>("text");
  auto* link = popup->findChild<QLabel*>("link");
  auto* close = popup->findChild<QToolButton*>("close");
  ASSERT_TRUE(icon && text && link && close);
  EXPECT_FALSE(icon->pixmap().isNull());
  EXPECT_FALSE(ProgramIcon().isNull());
  // The label shows FormatAlarmText's result unchanged, and plain text format keeps it from being
  // read as markup.
  EXPECT_EQ(text->text(), QStringLiteral("Corvanti Pellora Alarm\n\nCall Kim\n14:07 05 Mar 2024"));
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  // The path is shown as it is, inside one link.
  EXPECT_EQ(link->text(), QStringLiteral("<a href=\"open\">/home/kim/&lt;Q3&gt; &amp; more.plr</a>"));
  // Document returns the path unescaped, unlike the link text.
  EXPECT_EQ(popup->Document(), L"/home/kim/<Q3> & more.plr");
  EXPECT_TRUE(close->isVisibleTo(popup));

  // Emitting the signal runs the handler a click on the link would, and the popup passes itself to
  // the open callback.
  emit link->linkActivated(QStringLiteral("open"));
  EXPECT_EQ(opened, std::vector<AlarmPopup*>{popup});
  popup->Destroy();
  RunDeferredDeletes();
}

TEST_F(AlarmWindowTest, OpacityFollowsTheTransparency) {
  struct Case {
    std::uint32_t transparency;
    double opacity;
  };
  AlarmWindow* popup = Make();
  // One popup takes each setting in turn; transparency 100 lands on the 38 / 255 floor rather than
  // invisible.
  for (const Case test : {Case{0, 254 / 255.0}, Case{1, 252 / 255.0}, Case{50, 127 / 255.0}, Case{100, 38 / 255.0}}) {
    SCOPED_TRACE(test.transparency);
    SettingsCtx settings;
    settings.transparency = test.transparency;
    popup->ApplySettings(settings);
    // Qt keeps the opacity in steps of 1/255.
    EXPECT_NEAR(popup->windowOpacity(), test.opacity, 0.5 / 255);
    // A change of transparency never hides the popup.
    EXPECT_TRUE(popup->isVisible());
  }
  popup->Destroy();
  RunDeferredDeletes();
}

TEST_F(AlarmWindowTest, ClosingOnlyHidesAndRecordsTheTime) {
  struct Case {
    const char* what;
    std::function<void(AlarmWindow*)> close;
  };
  const Case cases[] = {
      {"the close button", [](AlarmWindow* popup) { popup->findChild<QToolButton*>("close")->click(); }},
      {"a close request of the desktop", [](AlarmWindow* popup) { EXPECT_FALSE(popup->close()); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    AlarmWindow* popup = Make();
    // Time moves on after creation, so HiddenAt must carry the moment of hiding, not of creation.
    now += 17;
    ASSERT_TRUE(popup->IsCountingDown());
    test.close(popup);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->HiddenAt(), now);
    EXPECT_FALSE(popup->IsCountingDown());
    // After flushing deletes the destroyed list is still empty and the popup is still a top-level
    // widget: closing only hid it.
    RunDeferredDeletes();
    EXPECT_TRUE(destroyed.empty());
    ASSERT_EQ(Popups().size(), 1u) << "still there";
    popup->Destroy();
    RunDeferredDeletes();
    // Cleared so the next case starts with no recorded destruction.
    destroyed.clear();
  }
}

TEST_F(AlarmWindowTest, TheCountdownRestartsOnlyWhenShownAgainOrChanged) {
  SettingsCtx settings;
  settings.show_alarm_seconds = 10;
  AlarmWindow* popup = Make(settings);
  // The auto-close timer is a single-shot QTimer named autoClose whose interval is the display
  // seconds times 1000.
  auto* timer = popup->findChild<QTimer*>("autoClose");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_EQ(timer->interval(), 10000);

  // The refresh's re-apply to a visible popup leaves the countdown alone: stopped
  // by hand here, it would run again only if it were started anew.
  timer->stop();
  // Neither an unchanged re-apply nor a Show of an already visible popup restarts the stopped
  // timer.
  popup->ApplySettings(settings);
  popup->Show();
  EXPECT_FALSE(timer->isActive()) << "restarted by a re-apply";

  settings.show_alarm_seconds = 5;
  // A changed time while shown restarts the timer at once, here with 5000 ms.
  popup->ApplySettings(settings);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 5000);

  settings.show_alarm_seconds = 0;
  // A display time of 0 stops the timer, so the popup stays until closed.
  popup->ApplySettings(settings);
  EXPECT_FALSE(timer->isActive()) << "a popup with 0 stays until closed";

  settings.show_alarm_seconds = 3;
  // Hidden first, the new 3 seconds are only stored; the following Show starts the timer with 3000
  // ms.
  popup->Hide(now);
  popup->ApplySettings(settings);
  EXPECT_FALSE(timer->isActive());
  popup->Show();
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 3000);
  popup->Destroy();
  RunDeferredDeletes();
}

TEST_F(AlarmWindowTest, TheDestroyedFunctionRunsOnce) {
  AlarmWindow* destroyedByManager = Make();
  // Destroy hides at once, calls the destroyed function only on the first call, and deletes later,
  // when deferred deletes run.
  destroyedByManager->Destroy();
  destroyedByManager->Destroy();
  EXPECT_FALSE(destroyedByManager->isVisible());
  EXPECT_EQ(destroyed, std::vector<AlarmPopup*>{destroyedByManager});
  RunDeferredDeletes();
  EXPECT_TRUE(Popups().empty()) << "deleted itself";
  EXPECT_EQ(destroyed.size(), 1u);

  // Deleted by anyone else (the application's end), it still tells.
  AlarmWindow* deleted = Make();
  // A plain delete, with no Destroy before it, still reports the popup through the destroyed
  // function.
  delete deleted;
  EXPECT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[1], static_cast<AlarmPopup*>(deleted));
}

// The manager with real popups on the offscreen screen.
class PopupsOnScreenTest : public testing::Test {
 protected:
  PopupsOnScreenTest() {
    // The temporary folder serves as home, so settings and documents stay inside it.
    Tocsinet::Testing::UseFolderAsHome(home.path());
  }
  // Flushes deferred deletes so no popup outlives the fixture.
  ~PopupsOnScreenTest() override { RunDeferredDeletes(); }

  // The manager gets a factory on the fixture clock, the desktop work area, a counting sound and a
  // document exchange that opens through the recording shell.
  AlarmWindowServices Services() {
    return {.popups = std::make_shared<AlarmWindowFactory>([this] { return now; }),
            .workArea = &DesktopWorkArea,
            .sound = std::make_shared<Testing::CountingSound>(),
            .openDocument = std::make_shared<OpenDocumentExchange>(shell, sockets.path())};
  }

  CTocsinetApp::Environment Environment() {
    CTocsinetApp::Environment environment;
    environment.clock = [this] { return now; };
    environment.settingsPath = [this] { return home / "alarms_settings.xml"; };
    return environment;
  }

  // Members are built in this order: app's clock and settings path read home and now, and manager
  // must stay after shell, since Services copies shell while building the manager.
  Tocsinet::Testing::TempFolder home;
  Platform::Testing::SocketFolder sockets;
  std::int64_t now = 1781000000;
  CTocsinetApp app{Environment()};
  std::shared_ptr<Testing::RecordingShell> shell = std::make_shared<Testing::RecordingShell>();
  AlarmWindowManager manager{Services()};
};

TEST_F(PopupsOnScreenTest, StackedAtTheRightOfTheWorkAreaWithoutGaps) {
  const std::filesystem::path plan = home / "plan.cpd";
  // Three alarms due now; after FileSaved, one Refresh makes one popup for each.
  Testing::WriteAlarmDocument(plan, {{1, now}, {2, now}, {3, now}});
  app.GetAlarmsManager()->FileSaved(plan);
  manager.Refresh();
  ASSERT_EQ(Popups().size(), 3u);

  const ScreenRect area = DesktopWorkArea();
  ASSERT_GT(area.bottom, area.top);
  // The user closes one; the next refresh closes the gap.
  Popups()[1]->findChild<QToolButton*>("close")->click();
  manager.Refresh();

  std::vector<AlarmWindow*> visible;
  for (AlarmWindow* popup : Popups()) {
    if (popup->isVisible()) visible.push_back(popup);
  }
  ASSERT_EQ(visible.size(), 2u);
  // Sorted lowest first, each popup must touch the work area's right edge and end exactly where
  // the one below it begins, starting at the area's bottom.
  std::sort(visible.begin(), visible.end(), [](AlarmWindow* a, AlarmWindow* b) { return a->y() > b->y(); });
  int bottom = area.bottom;
  for (AlarmWindow* popup : visible) {
    const QRect frame = popup->frameGeometry();
    EXPECT_EQ(frame.x() + frame.width(), area.right);
    EXPECT_EQ(frame.y() + frame.height(), bottom);
    bottom = frame.y();
  }

  // Following the link with no add-in: the shell opens it and the popups hide.
  visible[0]->findChild<QLabel*>("link")->linkActivated(QStringLiteral("open"));
  EXPECT_EQ(shell->opened, std::vector<std::filesystem::path>{plan});
  EXPECT_EQ(manager.CountVisible(), 0);

  // Replay brings all three back.
  manager.Reshow(false);
  EXPECT_EQ(manager.CountVisible(), 3);

  manager.CloseAll();
  RunDeferredDeletes();
  EXPECT_TRUE(Popups().empty());
}

// Forty real popups on a laptop's screen, more than its places: each one's top strip
// (TitleHeight: the first text line and the close button) is crossed by no popup
// lying lower on the screen, which the stacking puts above it.
TEST_F(PopupsOnScreenTest, FortyPopupsOn1280x800LeaveEveryTitleInSight) {
  // A manager of its own with a fixed 1280x800 work area instead of the desktop's.
  AlarmWindowManager onLaptop({.popups = std::make_shared<AlarmWindowFactory>([this] { return now; }),
                               .workArea = [] { return ScreenRect{0, 0, 1280, 800}; },
                               .sound = std::make_shared<Testing::CountingSound>(),
                               .openDocument = std::make_shared<OpenDocumentExchange>(shell, sockets.path())});
  std::vector<Testing::AlarmSpec> alarms;
  for (std::uint32_t number = 1; number <= 40; ++number) alarms.emplace_back(number, now);
  const std::filesystem::path plan = home / "plan.cpd";
  Testing::WriteAlarmDocument(plan, alarms);
  app.GetAlarmsManager()->FileSaved(plan);
  // Eleven at a time are made; the user closes them, and Replay shows them all.
  while (onLaptop.CountPopups() < 40) {
    onLaptop.Refresh();
    for (AlarmWindow* popup : Popups()) popup->Hide(now);
  }
  onLaptop.Reshow(false);
  // Arrange lays out all 40 visible popups at once after Reshow.
  onLaptop.Arrange();
  std::vector<AlarmWindow*> ours;
  for (AlarmWindow* popup : Popups()) {
    if (popup->isVisible()) ours.push_back(popup);
  }
  ASSERT_EQ(ours.size(), 40u);
  for (AlarmWindow* popup : ours) {
    const QRect frame = popup->frameGeometry();
    EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(frame));
    // The strip holds the close button and the first line of the text.
    const int title = popup->TitleHeight();
    // The strip must reach at least the close button's bottom and the end of the text's first
    // line, yet stay under half the frame.
    EXPECT_GE(title, popup->findChild<QToolButton*>("close")->geometry().bottom());
    const QLabel* text = popup->findChild<QLabel*>("text");
    EXPECT_GE(title, text->y() + text->fontMetrics().height());
    EXPECT_LT(title, frame.height() / 2);
    const QRect strip(frame.x(), frame.y(), frame.width(), title);
    for (AlarmWindow* other : ours) {
      if (other == popup) continue;
      const QRect otherFrame = other->frameGeometry();
      // No two popups share a top-left corner.
      EXPECT_NE(otherFrame.topLeft(), frame.topLeft());
      // Only popups lower on the screen are checked against the strip, since the stacking puts
      // those above this one.
      if (otherFrame.y() > frame.y()) {
        EXPECT_FALSE(strip.intersects(otherFrame)) << frame.x() << "," << frame.y();
      }
    }
  }
  onLaptop.CloseAll();
  RunDeferredDeletes();
}

// A shell that fails to open anything, as xdg-open does that finds no program or
// cannot start: it says so during the call, or from a thread of its own afterwards
// (joined here, so the report has been made when OpenOrReport returns).
class FailingShell : public Platform::IFileOpener {
 public:
  FailingShell(std::string reason, bool fromAnotherThread)
      : reason_(std::move(reason)), fromAnotherThread_(fromAnotherThread) {}
  bool Open(const std::filesystem::path&) override { return false; }
  void OpenOrReport(const std::filesystem::path&, FailureReport failed) override {
    if (fromAnotherThread_) {
      // The thread captures by reference, which holds because join waits for it before
      // OpenOrReport returns.
      std::thread([&] { failed(reason_); }).join();
    } else {
      failed(reason_);
    }
  }

 private:
  std::string reason_;
  bool fromAnotherThread_;
};

// Only visible message boxes named documentNotOpened count, so boxes that were closed or unrelated
// ones are ignored.
std::vector<QMessageBox*> NotOpenedBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->objectName() == QLatin1String("documentNotOpened") && box->isVisible()) {
      boxes.push_back(box);
    }
  }
  return boxes;
}

// A document link that nothing can open: no add-in, and the shell fails (a fake one,
// and the real opener with xdg-open missing from PATH). The user reads why on
// standard error and in a message box.
TEST_F(PopupsOnScreenTest, ALinkThatNothingCanOpenSaysWhyOnStandardErrorAndInABox) {
  // The reason the real opener gives when xdg-open is absent from PATH.
  const std::string missing =
      "xdg-open cannot be started: No such file or directory (not found in PATH; it comes with xdg-utils)";
  const Tocsinet::Testing::TempFolder emptyPath;
  struct Case {
    const char* what;
    std::shared_ptr<Platform::IFileOpener> shell;
    std::string reason;
  };
  const Case cases[] = {
      {"the shell fails during the call", std::make_shared<FailingShell>("xdg-open failed (status 9)", false),
       "xdg-open failed (status 9)"},
      {"the shell fails later, on another thread",
       std::make_shared<FailingShell>("xdg-open found no program that opens this kind of file (status 3)", true),
       "xdg-open found no program that opens this kind of file (status 3)"},
      {"xdg-open missing from PATH", std::make_shared<Platform::XdgFileOpener>(), missing},
  };
  const std::filesystem::path plan = home / "plan.cpd";
  Testing::WriteAlarmDocument(plan, {{1, now}});
  app.GetAlarmsManager()->FileSaved(plan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // PATH points at an empty folder, so the real opener in the last case cannot find xdg-open.
    const Platform::ScopedVariable path("PATH", emptyPath.path().c_str());
    // Each case builds its own manager whose exchange reports failures through
    // DesktopOpenFailureReport, which writes to standard error and shows a box.
    AlarmWindowManager failing({.popups = std::make_shared<AlarmWindowFactory>([this] { return now; }),
                                .workArea = &DesktopWorkArea,
                                .sound = std::make_shared<Testing::CountingSound>(),
                                .openDocument = std::make_shared<OpenDocumentExchange>(
                                    c.shell, sockets.path(), std::nullopt, DesktopOpenFailureReport())});
    failing.Refresh();
    std::vector<AlarmWindow*> popups = Popups();
    ASSERT_EQ(popups.size(), 1u);
    // Standard error is captured around the link activation, so the report must be written before
    // the call returns, even from the other thread.
    testing::internal::CaptureStderr();
    popups[0]->findChild<QLabel*>("link")->linkActivated(QStringLiteral("open"));
    const std::string said = testing::internal::GetCapturedStderr();
    // Straight after the call no box exists; it appears only once processEvents runs the event
    // loop.
    EXPECT_TRUE(NotOpenedBoxes().empty()) << "the box is shown from the event loop";
    QCoreApplication::processEvents();
    // The standard error line names the program, the document's path and the shell's reason.
    EXPECT_EQ(said, "vigilor: the document " + plan.string() + " could not be opened: " + c.reason + "\n");
    const std::vector<QMessageBox*> boxes = NotOpenedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text().toStdString(), "The document could not be opened:\n" + plan.string());
    EXPECT_EQ(boxes[0]->informativeText().toStdString(), c.reason);
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
    // The box is closed and deletes flushed so the next case counts only its own box.
    boxes[0]->close();
    RunDeferredDeletes();
    EXPECT_TRUE(NotOpenedBoxes().empty());
    failing.CloseAll();
    RunDeferredDeletes();
  }
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
