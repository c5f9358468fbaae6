/*
 * Keeps a QTreeWidget in step with AlarmsListState: every engine event and document change goes
 * through Update, which runs the state's step and, when it reports a change, rebuilds the tree in
 * ShowRows. Check box clicks travel back the other way, from the tree's itemChanged through
 * OnItemChanged to the state and on to the engine. Four flags keep these paths apart: filling_
 * ignores the check states that the window sets itself, forwardingCheck_ and showPending_ delay a
 * rebuild that comes in during a click, and fitting_ tells the window's own column sizing apart
 * from the user's.
 */
#include "vigilor/gui/alarms_list_wnd.h"

#include <exception>

#include <QHeaderView>
#include <QStyle>
#include <QMetaObject>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "vigilor/gui/files_list_wnd.h"
#include "vigilor/gui/list_rows.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

constexpr int kColumns = 4;
// Keys under this window's language section, in column order; OnLanguageChanged turns them into
// the header labels.
constexpr const wchar_t* kColumnKeys[] = {L"task_name_columm", L"alarm_name_columm", L"alarm_time_columm",
                                          L"alarm_type_columm"};
// The names a column is fitted for at least, in average characters.
constexpr int kTypicalNameCharacters = 24;
// A time whose digits are all of the widest kind in most fonts.
constexpr std::int64_t kWideTime = 2871763200;  // 2061\01\01 00:00

}  // namespace

// The lambda handed to state_ calls GetString on the MultiLanguageElement base, which is built
// before state_, so the lookup can be used as soon as state_ exists.
AlarmsListWnd::AlarmsListWnd(QWidget* parent)
    : QWidget(parent),
      MultiLanguageElement(L"/alarms/view"),
      state_(CTocsinetApp::Current(), [this](const std::wstring& key) { return GetString(key); }),
      list_(new QTreeWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  list_->setObjectName("alarms_list");
  list_->setColumnCount(4);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->header()->setStretchLastSection(false);
  // The column argument is dropped because only column 0 has a check box.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { OnItemChanged(item); });
  // Programmatic resizes (resizeColumnToContents, setColumnWidth) emit sectionResized too;
  // fitting_ keeps them from counting as the user's sizing.
  connect(list_->header(), &QHeaderView::sectionResized, this, [this] {
    if (fitting_) return;
    sizedByUser_ = true;
    emit ColumnsResized();
  });
  // Sets the header labels and fits the columns to the typical row before any rows exist.
  OnLanguageChanged();
}

AlarmsListWnd::~AlarmsListWnd() = default;

void AlarmsListWnd::SetDocument(const QString& path) {
  Update([&] { return state_.SetDocument(TextPath(path)); });
}

QString AlarmsListWnd::Document() const { return PathText(state_.Document()); }

std::wstring AlarmsListWnd::TypeText(std::int32_t type) const {
  return AlarmTypeText(type, [this](const std::wstring& key) { return GetString(key); });
}

void AlarmsListWnd::OnFilesReloaded() {
  Update([&] { return state_.OnFilesReloaded(); });
}

void AlarmsListWnd::OnFileChanged(const std::filesystem::path& path) {
  Update([&] { return state_.OnFileChanged(path); });
}

void AlarmsListWnd::OnFileRemoved(const std::filesystem::path& path) {
  Update([&] { return state_.OnFileRemoved(path); });
}

void AlarmsListWnd::OnSettingsChanged(SettingsChange change) {
  Update([&] { return state_.OnSettingsChanged(change); });
}

// The id and flag are not needed: the state only decides whether hidden ignored rows make a refill
// necessary.
void AlarmsListWnd::OnAlarmIgnored(const AlarmId_t&, bool) {
  Update([&] { return state_.OnAlarmIgnored(); });
}

void AlarmsListWnd::OnLanguageChanged() {
  QStringList labels;
  for (const wchar_t* key : kColumnKeys) {
    labels << QString::fromStdWString(GetString(key));
  }
  list_->setHeaderLabels(labels);
  FitColumns();
}

// One width per column, in column order, so SetColumnWidths can restore them.
std::vector<int> AlarmsListWnd::ColumnWidths() const {
  std::vector<int> widths;
  for (int column = 0; column < kColumns; ++column) widths.push_back(list_->columnWidth(column));
  return widths;
}

void AlarmsListWnd::SetColumnWidths(const std::vector<int>& widths) {
  // A vector of any other length leaves every width and the fitting as they were.
  if (widths.size() != kColumns) return;
  // Without fitting_, each setColumnWidth would emit ColumnsResized as if the user had dragged it.
  fitting_ = true;
  for (int column = 0; column < kColumns; ++column) list_->setColumnWidth(column, widths[column]);
  fitting_ = false;
  // From here on FitColumns returns at once, so the widths that were just restored survive later
  // row fills.
  sizedByUser_ = true;
}

int AlarmsListWnd::WidthForColumns() const {
  // Adds both frame edges and a vertical scroll bar's width to the column widths, so every column
  // still shows whole once the bar appears.
  int width = 2 * list_->frameWidth() + list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
  for (int column = 0; column < kColumns; ++column) width += list_->columnWidth(column);
  return width;
}

void AlarmsListWnd::FitColumns() {
  // Once the user or SetColumnWidths has sized the columns, their widths are left alone.
  if (sizedByUser_) return;
  // A typical row, there only while the columns are measured, so that an empty or
  // short list still opens wide enough for the rows to come.
  std::wstring widestType;
  int widestTypeWidth = -1;
  // Measures the texts of types 0 to 3 in the current font and keeps the widest, so the type
  // column fits its longest translation.
  for (std::int32_t type = 0; type <= 3; ++type) {
    const std::wstring text = TypeText(type);
    const int width = list_->fontMetrics().horizontalAdvance(QString::fromStdWString(text));
    if (width > widestTypeWidth) {
      widestTypeWidth = width;
      widestType = text;
    }
  }
  // The letter 'n' stands for an average character width, giving a 24-character name.
  const QString typicalName(kTypicalNameCharacters, QLatin1Char('n'));
  auto* typical = new QTreeWidgetItem(QStringList{typicalName, typicalName,
                                                  QString::fromStdWString(FormatListTime(kWideTime)),
                                                  QString::fromStdWString(widestType)});
  // The previous filling_ is saved because FitColumns also runs at the end of ShowRows and from
  // the constructor.
  const bool wasFilling = filling_;
  filling_ = true;
  // The check box is included so that column 0 is measured with the indicator's width too.
  typical->setFlags(typical->flags() | Qt::ItemIsUserCheckable);
  typical->setCheckState(0, Qt::Checked);
  list_->addTopLevelItem(typical);
  fitting_ = true;
  for (int column = 0; column < kColumns; ++column) list_->resizeColumnToContents(column);
  fitting_ = false;
  // Deleting a QTreeWidgetItem also takes it out of its tree, so the typical row never shows.
  delete typical;
  filling_ = wasFilling;
}

template <class Step>
void AlarmsListWnd::Update(Step step) {
  bool changed = false;
  try {
    // Each step returns true when the state's rows were rebuilt or emptied; false leaves the tree
    // untouched.
    changed = step();
  } catch (const std::exception&) {
    // A document the engine cannot walk shows no rows rather than stale ones.
    changed = true;
  }
  if (!changed) {
    return;
  }
  // While a click is being forwarded, the item that emitted itemChanged is still on the stack, and
  // list_->clear() would delete it; the rebuild is queued to the event loop instead.
  if (!forwardingCheck_) {
    ShowRows();
  } else if (!showPending_) {
    showPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          showPending_ = false;
          ShowRows();
        },
        Qt::QueuedConnection);
  }
}

void AlarmsListWnd::ShowRows() {
  filling_ = true;
  // filling_ is already set here, so the itemChanged signals that setCheckState sends for the new
  // items are ignored.
  list_->clear();
  for (const AlarmRow& row : state_.Rows()) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdWString(row.taskName),
                                                 QString::fromStdWString(row.alarmName),
                                                 QString::fromStdWString(row.timeText),
                                                 QString::fromStdWString(row.typeText)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, row.active ? Qt::Checked : Qt::Unchecked);
    // The row's position goes into the item so that OnItemChanged can find the alarm again through
    // the state's position map.
    item->setData(0, Qt::UserRole, row.position);
    list_->addTopLevelItem(item);
  }
  filling_ = false;
  FitColumns();
}

void AlarmsListWnd::OnItemChanged(QTreeWidgetItem* item) {
  if (filling_) {
    return;
  }
  const int position = item->data(0, Qt::UserRole).toInt();
  // Only Unchecked counts as ignored; a partial state would count as active.
  const bool active = item->checkState(0) != Qt::Unchecked;
  // The engine may notify listeners from inside SetIgnored, and this flag makes Update queue the
  // resulting rebuild.
  forwardingCheck_ = true;
  try {
    state_.OnCheckChanged(position, active);
  } catch (const std::exception&) {
    // The engine refused; the next fill shows its state again.
  }
  forwardingCheck_ = false;
}

}  // namespace CorvantiPellora::Tocsinet::Gui
