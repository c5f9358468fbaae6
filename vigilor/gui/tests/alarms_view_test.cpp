/*
 * Tests the two-pane alarms view against a live application fixture. Each test writes two sample
 * documents, builds a shown view whose document chooser returns the `chosen` path, and then drives
 * either the engine (FileSaved, SetFiles, RemoveFile) or the widgets. It then reads back rows,
 * headers, check states and engine state, using helpers that flatten a QTreeWidget into plain
 * lists so a whole column is compared at once. The file also uses a placement-new harness that
 * fixes which list is told first of a change, and checks palette contrast for every look, the
 * contrast math itself and the add-document dialog's filters.
 */
#include "vigilor/gui/alarms_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeWidget>

#include "language/language_manager.h"
#include "vigilor/gui/alarms_list_wnd.h"
#include "vigilor/gui/files_list_wnd.h"
#include "vigilor/gui/looks.h"
#include "vigilor/gui/tests/gui_test_support.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

using Testing::AppFixture;

// Collects every column's header label, left to right, so a whole header compares with one
// QStringList.
QStringList HeaderTexts(QTreeWidget* list) {
  QStringList texts;
  for (int column = 0; column < list->columnCount(); ++column) {
    texts << list->headerItem()->text(column);
  }
  return texts;
}

// Reads one column from each top-level row in display order; child rows are never visited.
QStringList RowTexts(QTreeWidget* list, int column) {
  QStringList texts;
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    texts << list->topLevelItem(row)->text(column);
  }
  return texts;
}

// Column 0 holds each alarm's box, so its check state per top-level row shows which alarms are
// enabled.
std::vector<Qt::CheckState> CheckStates(QTreeWidget* list) {
  std::vector<Qt::CheckState> states;
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    states.push_back(list->topLevelItem(row)->checkState(0));
  }
  return states;
}

// Each test gets a fresh AppFixture with a private home and a fixed clock, plus both documents and
// an 800x400 view that has been shown. The lists are found by object name so tests can reach the
// widgets directly.
class AlarmsViewTest : public testing::Test {
 protected:
  void SetUp() override {
    Testing::UseEnglish();
    // Plan has two alarms: the first at 1272895500 with type 0 (listed as 2010\05\03 14:05,
    // Desktop), the second at time 2 with type 7 (listed as 1970\01\01 00:00, Unknown, since
    // seconds are dropped). Other has one alarm of type 3.
    Testing::WriteAlarmsDocument(plan, {{L"Write", L"first", 1272895500, 0}, {L"Read", L"second", 2, 7}});
    Testing::WriteAlarmsDocument(other, {{L"Call", L"only", 3, 3}});
    // The chooser ignores its parent and returns whatever `chosen` holds when Add runs, so a test
    // sets `chosen` before triggering. An empty string plays the cancelled dialog.
    view = std::make_unique<AlarmsView>(nullptr, [this](QWidget*) { return chosen; });
    view->resize(800, 400);
    // Showing lays the view out, so the width expectations below see real pane and column sizes.
    view->show();
    files = view->findChild<QTreeWidget*>("files_list");
    alarms = view->findChild<QTreeWidget*>("alarms_list");
    // A fatal failure here ends SetUp and the test body is not run, so later tests never
    // dereference a null list.
    ASSERT_NE(files, nullptr);
    ASSERT_NE(alarms, nullptr);
  }

  // Matches on the key path the engine reports, not the raw path, and demands exactly one row so a
  // duplicate fails here. Making the row current is what fills the alarm list. The ASSERT only
  // returns from this helper.
  void Select(const std::filesystem::path& path) {
    const QList<QTreeWidgetItem*> found = files->findItems(PathText(fixture.Key(path)), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    files->setCurrentItem(found.front());
  }
  // Settings are copied, one flag changed and written back through the app. Tests read the alarm
  // rows right after, with no event processing, so the view must react inside SetSettings.
  void ShowIgnored(bool show) {
    SettingsCtx settings = fixture.app().GetSettings();
    settings.show_ignored_alarms = show;
    fixture.app().SetSettings(settings);
  }

  // Declared before plan and other because their initializers call fixture's operator/, and
  // members initialize in declaration order.
  AppFixture fixture;
  const std::filesystem::path plan = fixture / "Plan.plr";
  const std::filesystem::path other = fixture / "Other.plr";
  QString chosen;
  std::unique_ptr<AlarmsView> view;
  QTreeWidget* files = nullptr;
  QTreeWidget* alarms = nullptr;
};

TEST_F(AlarmsViewTest, PanesColumnsAndTheirTexts) {
  // Pane 0 is the document list and pane 1 the alarm list. At 800 wide the alarm pane gets 800 -
  // 200 - handle width.
  EXPECT_EQ(view->widget(0), &view->Files());
  EXPECT_EQ(view->widget(1), &view->Alarms());
  EXPECT_EQ(view->Files().width(), 200);
  EXPECT_EQ(view->Alarms().width(), 800 - 200 - view->handleWidth());
  // Growing the view to 1000 leaves the document pane at 200, so all extra width goes to the alarm
  // pane.
  view->resize(1000, 400);
  QApplication::processEvents();
  EXPECT_EQ(view->Files().width(), 200);
  // The document list cannot be made narrower than 100 pixels, nor hidden.
  view->setSizes({10, 990});
  EXPECT_EQ(view->Files().width(), 100);

  EXPECT_EQ(HeaderTexts(files), QStringList{"Document"});
  EXPECT_EQ(HeaderTexts(alarms), (QStringList{"Task", "Alarm", "Time", "Type"}));
  // Before any rows the columns are fitted for a typical row: a whole time, the
  // longest type text and a name of some twenty characters, each beside its header.
  const QFontMetrics metrics = alarms->fontMetrics();
  // Each column must be wider than its sample text and no narrower than its header's size hint;
  // the time sample is one with all digits present.
  const int least[] = {metrics.horizontalAdvance(QStringLiteral("Prepare the launch kit")),
                       metrics.horizontalAdvance(QStringLiteral("Call the printer today")),
                       metrics.horizontalAdvance(QStringLiteral("2026\\12\\16 00:00")),
                       metrics.horizontalAdvance(QStringLiteral("E-mail, SMS and desktop"))};
  for (int column = 0; column < 4; ++column) {
    EXPECT_GE(alarms->columnWidth(column), alarms->header()->sectionSizeHint(column)) << column;
    EXPECT_GT(alarms->columnWidth(column), least[column]) << column;
  }
}

// With no language loaded every text shows its key. Switching to English relabels the headers of
// the view already built, with no rebuild. Types outside 0 to 3, such as 4 or -1, read Unknown.
TEST_F(AlarmsViewTest, TextsFollowTheLanguage) {
  Testing::UseNoLanguage();
  AlarmsView bare(nullptr, [](QWidget*) { return QString(); });
  auto* bareAlarms = bare.findChild<QTreeWidget*>("alarms_list");
  EXPECT_EQ(HeaderTexts(bare.findChild<QTreeWidget*>("files_list")), QStringList{"sol_file_name_columm"});
  EXPECT_EQ(HeaderTexts(bareAlarms),
            (QStringList{"task_name_columm", "alarm_name_columm", "alarm_time_columm", "alarm_type_columm"}));
  EXPECT_EQ(bare.Alarms().TypeText(1), L"email_desktop_alarm");
  Testing::UseEnglish();
  EXPECT_EQ(HeaderTexts(bareAlarms), (QStringList{"Task", "Alarm", "Time", "Type"}));
  const struct {
    std::int32_t type;
    const wchar_t* text;
  } types[] = {{0, L"Desktop"}, {1, L"E-mail and desktop"}, {2, L"SMS and desktop"},
               {3, L"E-mail, SMS and desktop"}, {4, L"Unknown"}, {-1, L"Unknown"}};
  for (const auto& test : types) {
    SCOPED_TRACE(test.type);
    EXPECT_EQ(bare.Alarms().TypeText(test.type), test.text);
  }
}

// FileSaved appends rows in arrival order and ignores a path already listed. SetFiles replaces the
// rows in the engine's order, which here puts other before plan.
TEST_F(AlarmsViewTest, TheDocumentListFollowsTheEngine) {
  fixture.engine().FileSaved(plan);
  fixture.engine().FileSaved(other);
  EXPECT_EQ(RowTexts(files, 0), (QStringList{PathText(fixture.Key(plan)), PathText(fixture.Key(other))}));
  fixture.engine().FileSaved(plan);  // saved again: no second row
  EXPECT_EQ(files->topLevelItemCount(), 2);
  fixture.engine().SetFiles({plan, other});
  // After a reload the rows are in the engine's (key) order.
  EXPECT_EQ(RowTexts(files, 0), (QStringList{PathText(fixture.Key(other)), PathText(fixture.Key(plan))}));
}

// The alarm list stays empty until a document is selected. Selecting another document replaces its
// rows instead of adding to them.
TEST_F(AlarmsViewTest, SelectingADocumentListsItsAlarms) {
  fixture.engine().FileSaved(plan);
  fixture.engine().FileSaved(other);
  EXPECT_EQ(alarms->topLevelItemCount(), 0);
  Select(plan);
  EXPECT_EQ(RowTexts(alarms, 0), (QStringList{"Write", "Read"}));
  EXPECT_EQ(RowTexts(alarms, 1), (QStringList{"first", "second"}));
  EXPECT_EQ(RowTexts(alarms, 2), (QStringList{"2010\\05\\03 14:05", "1970\\01\\01 00:00"}));
  EXPECT_EQ(RowTexts(alarms, 3), (QStringList{"Desktop", "Unknown"}));
  EXPECT_EQ(CheckStates(alarms), (std::vector<Qt::CheckState>{Qt::Checked, Qt::Checked}));
  Select(other);
  EXPECT_EQ(RowTexts(alarms, 0), QStringList{"Call"});
  EXPECT_EQ(RowTexts(alarms, 3), QStringList{"E-mail, SMS and desktop"});
}

// Clearing a box records the alarm as ignored in the engine under the id WriteAlarmsDocument gave
// it. Pending events are run before the engine is read.
TEST_F(AlarmsViewTest, ClearingABoxIgnoresTheAlarm) {
  fixture.engine().FileSaved(plan);
  Select(plan);
  alarms->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  QApplication::processEvents();
  ASSERT_EQ(fixture.engine().GetIgnoredAlarms().size(), 1u);
  EXPECT_EQ(fixture.engine().GetIgnoredAlarms().begin()->alarm_id, Testing::TestAlarmId(1));
  // Shown ignored alarms stay, with a cleared box.
  EXPECT_EQ(CheckStates(alarms), (std::vector<Qt::CheckState>{Qt::Checked, Qt::Unchecked}));
  alarms->topLevelItem(1)->setCheckState(0, Qt::Checked);
  QApplication::processEvents();
  EXPECT_TRUE(fixture.engine().GetIgnoredAlarms().empty());

  // With ignored alarms hidden, clearing a box drops the row. Showing them again brings it back
  // with its box cleared.
  ShowIgnored(false);
  alarms->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  QApplication::processEvents();
  EXPECT_EQ(RowTexts(alarms, 0), QStringList{"Read"});
  EXPECT_EQ(CheckStates(alarms), std::vector<Qt::CheckState>{Qt::Checked});
  ShowIgnored(true);
  EXPECT_EQ(RowTexts(alarms, 0), (QStringList{"Write", "Read"}));
  EXPECT_EQ(CheckStates(alarms), (std::vector<Qt::CheckState>{Qt::Unchecked, Qt::Checked}));
}

// Removing is allowed only while a document row is selected. Triggering it drops the document from
// the engine, its row and its alarm rows.
TEST_F(AlarmsViewTest, RemoveTakesTheSelectedDocumentAndItsAlarms) {
  QAction* remove = view->RemoveDocumentAction();
  fixture.engine().FileSaved(plan);
  fixture.engine().FileSaved(other);
  EXPECT_FALSE(remove->isEnabled());
  Select(plan);
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_EQ(alarms->topLevelItemCount(), 2);
  remove->trigger();
  EXPECT_FALSE(fixture.engine().HasFile(plan));
  EXPECT_EQ(RowTexts(files, 0), QStringList{PathText(fixture.Key(other))});
  // No rows of a document that is no longer watched.
  EXPECT_EQ(alarms->topLevelItemCount(), 0);
  EXPECT_FALSE(remove->isEnabled());

  // A document that leaves while it is listed but no longer selected (the popups
  // drop a document whose file vanished) takes its rows along too.
  Select(other);
  // Clearing the selection disables Remove but keeps the alarm rows that are already shown.
  files->clearSelection();
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_EQ(RowTexts(alarms, 0), QStringList{"Call"});
  fixture.engine().RemoveFile(other);
  EXPECT_EQ(files->topLevelItemCount(), 0);
  EXPECT_EQ(alarms->topLevelItemCount(), 0);
  // An empty Document() means the alarm list is tied to no document after its source leaves.
  EXPECT_EQ(view->Alarms().Document(), QString());
}

// The two lists placed so that the application tells the chosen one first: its
// listeners are ordered by address.
class ListsInOrder {
 public:
  // Both windows are built with placement new into the low or high slot of one struct, so the
  // chosen window has the lower address. The handler wires file selection to the alarm list.
  explicit ListsInOrder(bool alarmsFirst) {
    if (alarmsFirst) {
      alarms = new (slots_.low) AlarmsListWnd();
      files = new (slots_.high) FilesListWnd();
    } else {
      files = new (slots_.low) FilesListWnd();
      alarms = new (slots_.high) AlarmsListWnd();
    }
    files->SetSelectionHandler([this](const QString& path) { alarms->SetDocument(path); });
  }
  // Placement new means no delete: each destructor is run by hand, documents list first, and the
  // slots' storage goes with this object.
  ~ListsInOrder() {
    files->~FilesListWnd();
    alarms->~AlarmsListWnd();
  }
  ListsInOrder(const ListsInOrder&) = delete;
  ListsInOrder& operator=(const ListsInOrder&) = delete;

  FilesListWnd* files = nullptr;
  AlarmsListWnd* alarms = nullptr;

 private:
  // Each slot is as large as the bigger class, so either window fits in either slot.
  static constexpr std::size_t kSlot = std::max(sizeof(FilesListWnd), sizeof(AlarmsListWnd));
  struct Slots {
    // Low is declared before high, so it always sits at the lower address. Both slots are aligned
    // for either class.
    alignas(FilesListWnd) alignas(AlarmsListWnd) unsigned char low[kSlot];
    alignas(FilesListWnd) alignas(AlarmsListWnd) unsigned char high[kSlot];
  } slots_;
};

// The same remove-and-re-add sequence runs once per notification order, on fresh lists each time.
TEST_F(AlarmsViewTest, ADocumentRemovedAndAddedAgainListsItsAlarmsWhicheverListHearsFirst) {
  for (const bool alarmsFirst : {true, false}) {
    SCOPED_TRACE(alarmsFirst ? "alarm list told first" : "document list told first");
    auto lists = std::make_unique<ListsInOrder>(alarmsFirst);
    QTreeWidget* fileRows = lists->files->findChild<QTreeWidget*>("files_list");
    QTreeWidget* alarmRows = lists->alarms->findChild<QTreeWidget*>("alarms_list");
    ASSERT_NE(fileRows, nullptr);
    ASSERT_NE(alarmRows, nullptr);
    // The ASSERT inside this lambda only leaves the lambda, not the test.
    const auto select = [&] {
      const QList<QTreeWidgetItem*> found = fileRows->findItems(PathText(fixture.Key(plan)), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1);
      fileRows->setCurrentItem(found.front());
    };
    // Another document stays listed, so the list is not emptied when plan goes.
    fixture.engine().FileSaved(other);
    fixture.engine().FileSaved(plan);
    select();
    ASSERT_EQ(alarmRows->topLevelItemCount(), 2);
    // Removing plan must clear its alarm rows and the alarm list's document even though other is
    // still listed.
    fixture.engine().RemoveFile(plan);
    EXPECT_EQ(RowTexts(fileRows, 0), QStringList{PathText(fixture.Key(other))});
    EXPECT_EQ(alarmRows->topLevelItemCount(), 0);
    EXPECT_EQ(lists->alarms->Document(), QString());

    fixture.engine().FileSaved(plan);
    select();
    EXPECT_EQ(RowTexts(alarmRows, 0), (QStringList{"Write", "Read"}));
    // The next pair starts from an empty watch list.
    fixture.engine().RemoveFile(plan);
    fixture.engine().RemoveFile(other);
  }
}

// For every look, the installed highlight must reach both lists. In both Active and Inactive
// groups, selected text on highlight, text on base and text on alternate base must reach
// kReadableContrast.
TEST_F(AlarmsViewTest, EveryLookKeepsSelectedAndPlainRowsReadable) {
  fixture.engine().FileSaved(plan);
  fixture.engine().FileSaved(other);
  Select(plan);
  const QPalette before = QApplication::palette();
  for (const LookInfo& look : Looks()) {
    SCOPED_TRACE(look.id);
    InstallLook(look);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::palette().color(QPalette::Highlight), look.highlight);
    for (QTreeWidget* list : {files, alarms}) {
      SCOPED_TRACE(list->objectName().toStdString());
      const QPalette shown = list->palette();
      for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        SCOPED_TRACE(group);
        EXPECT_GE(ContrastRatio(shown.color(group, QPalette::Highlight), shown.color(group, QPalette::HighlightedText)),
                  kReadableContrast);
        EXPECT_GE(ContrastRatio(shown.color(group, QPalette::Base), shown.color(group, QPalette::Text)),
                  kReadableContrast);
        EXPECT_GE(ContrastRatio(shown.color(group, QPalette::AlternateBase), shown.color(group, QPalette::Text)),
                  kReadableContrast);
      }
      EXPECT_EQ(shown.color(QPalette::Highlight), look.highlight);
    }
  }
  // The application palette is global, so it is put back for later tests.
  QApplication::setPalette(before);
}

// The ratio is symmetric, so each pair is checked in both orders within 0.01. Black on white gives
// 21 and equal colours give 1.
TEST(ContrastRatioTest, FollowsRelativeLuminance) {
  const struct {
    QColor first;
    QColor second;
    double ratio;
  } cases[] = {
      {Qt::black, Qt::white, 21.0},
      {Qt::white, Qt::white, 1.0},
      {QColor(255, 226, 148), Qt::white, 1.27},  // white on the default look's pale yellow
      {QColor(119, 119, 119), Qt::white, 4.48},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.first.name().toStdString());
    EXPECT_NEAR(ContrastRatio(test.first, test.second), test.ratio, 0.01);
    EXPECT_NEAR(ContrastRatio(test.second, test.first), test.ratio, 0.01);
  }
  // ReadableOn picks black on the pale yellow and white on the dark blue.
  EXPECT_EQ(ReadableOn(QColor(255, 226, 148)), QColor(Qt::black));
  EXPECT_EQ(ReadableOn(QColor(10, 36, 106)), QColor(Qt::white));
}

// The cases run in order on one view, so the second case sees plan already watched from the first.
// A warning is one Vigilor box with a warning icon. Each added case must show no box at all.
TEST_F(AlarmsViewTest, AddReadsTheChosenDocumentOrWarns) {
  const struct {
    const char* what;
    std::filesystem::path path;
    const char* warning;  // null: added
  } cases[] = {
      {"a new document", plan, nullptr},
      {"one already watched", plan, "This document is already in the list."},
      {"one that cannot be read", fixture / "missing.plr",
       "The document cannot be read. It may be damaged or not a Corvanti Pellora document."},
      {"another new document", other, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    chosen = PathText(test.path);
    // Message boxes are recorded and dismissed so the modal warning does not block the test.
    const std::vector<Testing::ShownBox> boxes = Testing::CloseMessageBoxes([&] { view->AddDocumentAction()->trigger(); });
    if (test.warning == nullptr) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_TRUE(fixture.engine().HasFile(test.path));
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].title, "Vigilor");
      EXPECT_EQ(boxes[0].text, test.warning);
      EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    }
  }
  // Only the two successful cases added a document; the duplicate and the unreadable file left the
  // list unchanged.
  EXPECT_EQ(RowTexts(files, 0), (QStringList{PathText(fixture.Key(plan)), PathText(fixture.Key(other))}));
  EXPECT_EQ(fixture.engine().GetFiles().size(), 2u);

  chosen.clear();  // the user cancelled the dialog
  // OnAddDocument is called directly here; with an empty choice it must neither warn nor add.
  EXPECT_TRUE(Testing::CloseMessageBoxes([&] { view->OnAddDocument(); }).empty());
  EXPECT_EQ(fixture.engine().GetFiles().size(), 2u);
}

TEST(AddDocumentDialogTest, OffersDocumentsAndTemplatesByExtension) {
  // The dialog opens one existing file, adds plr when no suffix is typed, and offers document and
  // template filters.
  const std::unique_ptr<QFileDialog> dialog = MakeAddDocumentDialog(nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dialog->defaultSuffix(), "plr");
  // With the dot: "*plr" would also offer a file named "notaplr".
  EXPECT_EQ(dialog->nameFilters(),
            (QStringList{"CorvantiPellora Document (*.plr)", "CorvantiPellora Template (*.plrt)"}));
}

}  // namespace
}  // namespace CorvantiPellora::Tocsinet::Gui
