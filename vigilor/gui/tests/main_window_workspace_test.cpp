/*
 * Tests the main window's workspace: the text file written beside the alarm settings that keeps
 * the window's place, the documents list width and the alarm column widths. The file tests write
 * and read it directly, including damaged items, which are judged one by one. The fixture opens a
 * frame with fakes on an offscreen screen of 1280 by 800. It loads a two-alarm document as the
 * start-up would and shows the window as from the tray.
 */
#include "vigilor/gui/main_window_workspace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>

#include "platform/known_folders.h"
#include "platform/tests/message_test_support.h"
#include "vigilor/gui/alarms_list_wnd.h"
#include "vigilor/gui/alarms_view.h"
#include "vigilor/gui/files_list_wnd.h"
#include "vigilor/gui/main_frame.h"
#include "vigilor/gui/open_document.h"
#include "vigilor/gui/tests/gui_test_support.h"
#include "vigilor/gui/tests/main_frame_test_support.h"
#include "vigilor/gui/tests/popup_test_support.h"
#include "vigilor/sms_alarm_sync.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

using Testing::AppFixture;

// A screen of a common laptop's size rather than the offscreen platform's 800x600,
// unless whoever runs the tests chose a platform; set before the application starts.
[[maybe_unused]] const int kLaptopScreen =
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" CP_TEST_DATA_DIR "/offscreen_1280x800.json", 0);

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(MainWindowWorkspaceFileTest, WrittenWholeAndReadBackItemByItem) {
  Tocsinet::Testing::TempFolder folder;
  const std::filesystem::path settings = folder / "config" / "alarms_settings.xml";
  // The workspace file sits in the folder of the settings file, under its own name.
  const std::filesystem::path file = WorkspaceFileBeside(settings);
  EXPECT_EQ(file, folder / "config" / "vigilor_workspace.txt");
  // A file that does not exist yet reads as the default workspace.
  EXPECT_EQ(ReadWorkspace(file), MainWindowWorkspace{});

  const MainWindowWorkspace kept{WindowPlace{-20, 35, 1040, 610}, 260, {150, 171, 122, 190}};
  // WriteWorkspace yields a false value on success here, so the assertion fails on any error it
  // reports.
  ASSERT_FALSE(WriteWorkspace(file, kept));
  EXPECT_EQ(ReadWorkspace(file), kept);
  // One line per item, a keyword and then numbers separated by spaces, with negative positions
  // kept.
  EXPECT_EQ(ReadText(file), "window -20 35 1040 610\ndocuments_width 260\nalarm_columns 150 171 122 190\n");
  struct stat state {};
  ASSERT_EQ(::stat(file.c_str(), &state), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(state.st_mode & 0777, 0600u);
  // Only the file itself: no temporary left, and no settings file made.
  std::vector<std::filesystem::path> present;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) present.push_back(entry.path());
  EXPECT_EQ(present, std::vector<std::filesystem::path>{file});

  // A damaged item keeps its default; the others are read.
  const struct {
    const char* text;
    MainWindowWorkspace read;
  } cases[] = {
      {"window 10 20 0 300\ndocuments_width 150\n", {std::nullopt, 150, {}}},
      {"window 10 20 800\nalarm_columns 1 2 3 4\n", {std::nullopt, std::nullopt, {1, 2, 3, 4}}},
      {"window 10 20 800 x\ndocuments_width -5\n", {}},
      {"window 1 2 3 4 5\nalarm_columns 100 100 100\n", {}},
      {"alarm_columns 100 100 100 999999\nwindow 5 6 700 400", {WindowPlace{5, 6, 700, 400}, std::nullopt, {}}},
      {"colour blue\n\n  \ndocuments_width 120", {std::nullopt, 120, {}}},
      {"\x01\xff\xfe binary", {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    WriteText(file, test.text);
    EXPECT_EQ(ReadWorkspace(file), test.read);
  }
  // Far too long for a workspace: not read at all.
  WriteText(file, "documents_width 120\n" + std::string(5000, '#'));
  EXPECT_EQ(ReadWorkspace(file), MainWindowWorkspace{});
}

class MainWindowWorkspaceTest : public testing::Test {
 protected:
  // Settings go to the fixture's data folder, which is created before any frame reads them.
  MainWindowWorkspaceTest() {
    Testing::UseEnglish();
    setenv("XDG_DATA_HOME", (fixture / "data").c_str(), 1);
    std::filesystem::create_directories(Platform::SettingsFolder());
    // Names of the length people give them, and the longest type text.
    Testing::WriteAlarmsDocument(plan, {{L"Launch plan", L"Call the printer", AppFixture::kNow + 3600, 3},
                                        {L"Budget", L"Send the figures", AppFixture::kNow + 7200, 1}});
  }

  MainFrameEnvironment Environment() {
    MainFrameEnvironment environment;
    environment.popupServices = {.popups = std::make_shared<Testing::FakePopupFactory>(),
                                 .workArea = [] { return ScreenRect{0, 0, 1280, 800}; },
                                 .sound = std::make_shared<Testing::CountingSound>(),
                                 .openDocument = std::make_shared<OpenDocumentExchange>(
                                     std::make_shared<Testing::RecordingShell>(), sockets.path(),
                                     std::chrono::milliseconds(2000))};
    environment.hotKey = std::make_shared<Testing::FakeHotKey>();
    environment.trayAvailable = [] { return true; };
    // The SMS component always fails; these tests do not count its passes.
    environment.smsComponent = []() -> SmsAlarmSync& { throw std::runtime_error("no SMS library here"); };
    environment.alarmsSettingsPath = [this] { return alarmsSettingsPath; };
    environment.showAbout = [](QWidget*) {};
    return environment;
  }

  // A run of the program's window: built, then shown as from the tray.
  std::unique_ptr<CMainFrame> Open() {
    auto frame = std::make_unique<CMainFrame>(Environment());
    frame->Create();
    // The start-up's load of the watch list.
    fixture.engine().SetFiles({plan});
    frame->RestoreFromTray();
    // Lets the show and the layout settle before the caller measures the window.
    QApplication::processEvents();
    return frame;
  }

  // The lists are found by object name, as the frame names them.
  static QTreeWidget* AlarmsList(CMainFrame& frame) { return frame.findChild<QTreeWidget*>("alarms_list"); }

  static void SelectFirstDocument(CMainFrame& frame) {
    auto* files = frame.findChild<QTreeWidget*>("files_list");
    ASSERT_GT(files->topLevelItemCount(), 0);
    files->setCurrentItem(files->topLevelItem(0));
    QApplication::processEvents();
  }

  AppFixture fixture;
  Platform::Testing::SocketFolder sockets;
  const std::filesystem::path plan = fixture / "Plan.plr";
  std::filesystem::path alarmsSettingsPath = Platform::SettingsFolder() / "alarms_settings.xml";
};

// With no workspace file, the first window must fit the screen and show all four alarm columns
// without horizontal scrolling.
TEST_F(MainWindowWorkspaceTest, TheFirstOpenShowsEveryColumnWhole) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The fit checks only mean something on a screen at least 1024 pixels wide.
  ASSERT_GE(screen.width(), 1024) << "run on a screen of 1024 pixels or more";
  std::unique_ptr<CMainFrame> frame = Open();
  SelectFirstDocument(*frame);
  QTreeWidget* list = AlarmsList(*frame);
  ASSERT_EQ(list->topLevelItemCount(), 2);

  // Every column in sight without scrolling, in a window that fits the screen.
  EXPECT_LE(list->header()->length(), list->viewport()->width());
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
  EXPECT_LE(frame->frameGeometry().width(), screen.width());
  EXPECT_TRUE(screen.contains(frame->geometry())) << frame->x() << "," << frame->y();
  EXPECT_GT(frame->width(), 512);
  EXPECT_GT(frame->height(), 262);
  // Each column at least as wide as its header and rows need, the list's own
  // measure (taken last, since it sizes the columns).
  const std::vector<int> widths = frame->View()->Alarms().ColumnWidths();
  for (int column = 0; column < 4; ++column) {
    SCOPED_TRACE(column);
    // Sizing the column to its contents makes columnWidth give the width the content needs; each
    // recorded width must be at least that.
    list->resizeColumnToContents(column);
    EXPECT_GE(widths[column], list->columnWidth(column));
  }
}

// The size, position, documents width and column widths set by the user are written when the
// window closes to the tray, and they come back in a new frame.
TEST_F(MainWindowWorkspaceTest, SizePlaceAndWidthsComeBackAfterARestart) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect moved(screen.x() + 40, screen.y() + 30, 700, 420);
  const std::vector<int> columns{90, 130, 125, 160};
  {
    std::unique_ptr<CMainFrame> frame = Open();
    SelectFirstDocument(*frame);
    frame->resize(moved.size());
    frame->move(moved.topLeft());
    frame->View()->SetFilesWidth(240);
    QTreeWidget* list = AlarmsList(*frame);
    // Resizing header sections counts as the user sizing the columns, which ColumnsSizedByUser
    // then reports.
    for (int column = 0; column < 4; ++column) list->header()->resizeSection(column, columns[column]);
    QApplication::processEvents();
    EXPECT_TRUE(frame->View()->Alarms().ColumnsSizedByUser());
    // The window goes behind its tray icon, then the program ends.
    frame->close();
    EXPECT_TRUE(std::filesystem::exists(frame->WorkspaceFile()));
    frame->ShutDown();
  }
  EXPECT_EQ(WorkspaceFileBeside(alarmsSettingsPath).parent_path(), alarmsSettingsPath.parent_path());
  // The settings file is no place for the window: it was not written.
  EXPECT_FALSE(std::filesystem::exists(alarmsSettingsPath));

  std::unique_ptr<CMainFrame> frame = Open();
  EXPECT_EQ(frame->size(), moved.size());
  EXPECT_EQ(frame->pos(), moved.topLeft());
  EXPECT_EQ(frame->View()->FilesWidth(), 240);
  EXPECT_EQ(frame->View()->Alarms().ColumnWidths(), columns);
  // Rows shown later keep the user's widths.
  SelectFirstDocument(*frame);
  EXPECT_EQ(frame->View()->Alarms().ColumnWidths(), columns);
}

// A saved place far off every screen, a width written with the letter O in place of zeros, or a
// file of binary bytes each leave the window at a first run's size, inside the screen.
TEST_F(MainWindowWorkspaceTest, APlaceOnAScreenThatIsGoneOrADamagedFileGivesTheDefaultWindow) {
  const std::filesystem::path file = WorkspaceFileBeside(alarmsSettingsPath);
  QSize defaultSize;
  {
    std::unique_ptr<CMainFrame> frame = Open();
    // The first run without a file sets the size that every bad file must fall back to.
    defaultSize = frame->size();
    frame->ShutDown();
  }
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const std::string text : {"window 30000 30000 700 420\n", "window -5000 40 700 420\n",
                                 "window 40 40 7OO 420\n", "\x7f\x45\x4c\x46"}) {
    SCOPED_TRACE(text);
    WriteText(file, text);
    std::unique_ptr<CMainFrame> frame = Open();
    EXPECT_EQ(frame->size(), defaultSize);
    EXPECT_TRUE(screen.contains(frame->geometry()));
    frame->ShutDown();
  }
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
