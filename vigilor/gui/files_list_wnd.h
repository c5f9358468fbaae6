#pragma once

#include <filesystem>
#include <functional>

#include <QString>
#include <QWidget>

#include "language/multi_language_element.h"
#include "vigilor/notification_events.h"

class QTreeWidget;

namespace CorvantiPellora::Tocsinet::Gui {

// Converts between the engine's paths and the texts that the lists show (UTF-8).
QString PathText(const std::filesystem::path& path);
std::filesystem::path TextPath(const QString& text);

// The list of watched documents: one row per path as the engine reports it, in the
// engine's order after a reload and appended as documents are added. Telling the
// selection handler of every row whose selection changes (the row losing it first,
// then the row taking it) lets the alarm list follow.
class FilesListWnd : public QWidget,
                     public NotificationEvents,
                     public LanguageLib::MultiLanguageElement {
  Q_OBJECT

 public:
  using SelectionHandler = std::function<void(const QString& path)>;

  explicit FilesListWnd(QWidget* parent = nullptr);
  ~FilesListWnd() override;

  // The selected row's path; empty when no row is selected.
  QString GetSelectedPath() const;
  void SetSelectionHandler(SelectionHandler handler);

  void OnFilesReloaded() override;
  void OnFileAdded(const std::filesystem::path& path) override;
  void OnFileRemoved(const std::filesystem::path& path) override;
  void OnLanguageChanged() override;

 signals:
  // The selection changed, or rows went away: GetSelectedPath may differ.
  void SelectionChanged();

 private:
  void Fill();
  int FindPath(const QString& path) const;
  void RemovePath(const QString& path);
  void TellHandler(const QString& path);

  QTreeWidget* list_;
  SelectionHandler handler_;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
