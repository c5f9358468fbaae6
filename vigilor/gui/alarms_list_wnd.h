#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "language/multi_language_element.h"
#include "vigilor/gui/alarms_list_state.h"
#include "vigilor/notification_events.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace CorvantiPellora::Tocsinet::Gui {

// The alarms of one document: task, alarm name, time and type, with a check box
// that is set for an active alarm and cleared for an ignored one. What it lists is
// AlarmsListState's; this window shows it and forwards the check boxes.
//
// The columns are fitted to their contents whenever rows are shown, never narrower
// than a typical row (a name of about 24 characters, a whole time and the longest
// type text), until the user sizes one; from then on, or once widths were set, they
// keep their widths.
//
// Needs a live CTocsinetApp for its whole life.
class AlarmsListWnd : public QWidget,
                      public NotificationEvents,
                      public LanguageLib::MultiLanguageElement {
  Q_OBJECT

 public:
  explicit AlarmsListWnd(QWidget* parent = nullptr);
  ~AlarmsListWnd() override;

  // Lists the document's alarms when path differs from the one listed.
  void SetDocument(const QString& path);
  QString Document() const;

  // The text of an alarm type in the current language.
  std::wstring TypeText(std::int32_t type) const;

  // The widths of the four columns.
  std::vector<int> ColumnWidths() const;
  // Gives the columns widths of the user's (four of them; others are ignored): they
  // are no longer fitted.
  void SetColumnWidths(const std::vector<int>& widths);
  // Whether the user sized a column, or SetColumnWidths was called.
  bool ColumnsSizedByUser() const { return sizedByUser_; }
  // The window width that shows every column whole without scrolling.
  int WidthForColumns() const;

  void OnFilesReloaded() override;
  void OnFileChanged(const std::filesystem::path& path) override;
  void OnFileRemoved(const std::filesystem::path& path) override;
  void OnSettingsChanged(SettingsChange change) override;
  void OnAlarmIgnored(const AlarmId_t& id, bool ignored) override;
  void OnLanguageChanged() override;

 signals:
  // The user sized a column.
  void ColumnsResized();

 private:
  void FitColumns();
  // Runs an update of the state that may throw, then shows its rows when it says so.
  template <class Step>
  void Update(Step step);
  void ShowRows();
  void OnItemChanged(QTreeWidgetItem* item);

  AlarmsListState state_;
  QTreeWidget* list_;
  // True while the rows are put in: their check boxes report changes too.
  bool filling_ = false;
  // True while a check box change is handed to the engine; the rows are shown
  // again afterwards, not under the item that reported the change.
  bool forwardingCheck_ = false;
  bool showPending_ = false;
  // True while the columns are sized by this window rather than by the user.
  bool fitting_ = false;
  bool sizedByUser_ = false;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
