#pragma once

#include <functional>
#include <memory>

#include <QSplitter>
#include <QString>

#include "vigilor/notification_events.h"

class QAction;
class QFileDialog;
class QShowEvent;
class QWidget;

namespace CorvantiPellora::Tocsinet::Gui {

class AlarmsListWnd;
class FilesListWnd;

// The Add dialog: an open dialog for one existing host document or template.
std::unique_ptr<QFileDialog> MakeAddDocumentDialog(QWidget* parent);

// The main window's client area: the document list on the left (200 pixels to
// begin with, never narrower than 100) and the alarms of the selected document on
// the right. It carries File > Add and File > Remove as actions for the frame's
// menus and toolbar; Remove is enabled exactly while a document is selected.
//
// Needs a live CTocsinetApp for its whole life.
class AlarmsView : public QSplitter, public NotificationEvents {
  Q_OBJECT

 public:
  // Asks the user for a document to add; an empty text when the user cancelled.
  using DocumentChooser = std::function<QString(QWidget* parent)>;

  static constexpr int kFilesIdealWidth = 200;
  static constexpr int kFilesMinimumWidth = 100;

  // chooser: the Add dialog of MakeAddDocumentDialog when empty.
  explicit AlarmsView(QWidget* parent = nullptr, DocumentChooser chooser = {});
  ~AlarmsView() override;

  FilesListWnd& Files() { return *files_; }
  AlarmsListWnd& Alarms() { return *alarms_; }
  QAction* AddDocumentAction() const { return addAction_; }

  // The document list's width: the one it was given or dragged to, its ideal width
  // until then.
  int FilesWidth() const;
  // Takes effect when the view is first shown, at once afterwards; never narrower than
  // the minimum.
  void SetFilesWidth(int width);
  QAction* RemoveDocumentAction() const { return removeAction_; }

 public slots:
  // File > Add: the chosen document is read into the watch list; one already
  // watched, or one that cannot be read, is reported in a warning box.
  void OnAddDocument();
  // File > Remove: the selected document leaves the watch list.
  void OnRemoveDocument();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool sized_ = false;
  int filesWidth_ = kFilesIdealWidth;
  FilesListWnd* files_;
  AlarmsListWnd* alarms_;
  QAction* addAction_;
  QAction* removeAction_;
  DocumentChooser chooser_;
};

}  // namespace CorvantiPellora::Tocsinet::Gui
