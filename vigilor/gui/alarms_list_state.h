#pragma once

#include <filesystem>
#include <map>

#include "vigilor/alarm_id.h"
#include "vigilor/gui/list_rows.h"
#include "vigilor/settings_ctx.h"

namespace CorvantiPellora::Tocsinet {
class CTocsinetApp;
}

namespace CorvantiPellora::Tocsinet::Gui {

// What the alarm list shows and what its check boxes do, without a widget: the
// document whose alarms are listed, their rows, and the map from a row's position
// to its alarm. The widget forwards the engine's events here and shows Rows() again
// whenever an operation returns true.
//
// Only rows of a watched document are ever listed: when the document leaves the
// watch list the rows go with it, and a check box of a row whose document is no
// longer watched changes nothing (the engine would otherwise keep an ignored id for
// a document it does not hold, and the popups would hear of it).
//
// User-interface thread only; the application must outlive the object.
class AlarmsListState {
 public:
  AlarmsListState(CTocsinetApp& app, ListTextLookup texts);

  // Shows the document's alarms when path differs from the one shown (exact
  // comparison). An empty path, or one the engine does not watch, shows nothing and
  // is not kept, so the result never depends on whether the document's removal was
  // heard before or after the document list let go of its row.
  bool SetDocument(const std::filesystem::path& path);
  const std::filesystem::path& Document() const { return document_; }

  // Collects the document's alarms again and rebuilds the rows.
  void Fill();

  // The engine's events; true when the rows were rebuilt or emptied.
  bool OnFilesReloaded();
  bool OnFileChanged(const std::filesystem::path& path);
  bool OnFileRemoved(const std::filesystem::path& path);
  // Refills when show_ignored_alarms, delete_old_alarms, days_after or days_before
  // changed.
  bool OnSettingsChanged(SettingsChange change);
  // Refills when ignored alarms are not shown, so that a cleared row disappears.
  bool OnAlarmIgnored();

  // The check box of the row at position was set (active) or cleared (ignored).
  // Positions without a row, and rows of a document the engine no longer holds,
  // change nothing.
  void OnCheckChanged(int position, bool active);

  const AlarmRowList& Rows() const { return rows_; }
  const std::map<int, AlarmId_t>& RowIds() const { return rowIds_; }

 private:
  void Clear();

  CTocsinetApp& app_;
  const ListTextLookup texts_;
  std::filesystem::path document_;
  AlarmRowList rows_;
  std::map<int, AlarmId_t> rowIds_;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
