/*
 * Shows the engine's watched documents, one path per row, and reports selection changes to a
 * single handler installed by the view. The rows come from the engine on a reload and are added or
 * removed one at a time on file events. Removing the selected row clears the selection, and the
 * handler hears an empty path once the list is empty.
 */
#include "vigilor/gui/files_list_wnd.h"

#include <utility>

#include <QHeaderView>
#include <QItemSelection>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui {

// Paths cross into Qt as the text of their native form, and TextPath turns that text back into a
// path.
QString PathText(const std::filesystem::path& path) { return QString::fromStdString(path.native()); }

std::filesystem::path TextPath(const QString& text) { return std::filesystem::path(text.toStdString()); }

FilesListWnd::FilesListWnd(QWidget* parent)
    : QWidget(parent), MultiLanguageElement(L"/alarms/view"), list_(new QTreeWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  list_->setObjectName("files_list");
  list_->setColumnCount(1);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->header()->setStretchLastSection(true);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            // Deselected paths are told first and selected ones last, so the handler finishes on
            // the new document; a deselection alone leaves it with the old path.
            for (const QModelIndex& index : deselected.indexes()) {
              TellHandler(index.data().toString());
            }
            for (const QModelIndex& index : selected.indexes()) {
              TellHandler(index.data().toString());
            }
            emit SelectionChanged();
          });
  OnLanguageChanged();
}

FilesListWnd::~FilesListWnd() = default;

QString FilesListWnd::GetSelectedPath() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  return selected.isEmpty() ? QString() : selected.front()->text(0);
}

void FilesListWnd::SetSelectionHandler(SelectionHandler handler) { handler_ = std::move(handler); }

void FilesListWnd::OnFilesReloaded() { Fill(); }

void FilesListWnd::OnFileAdded(const std::filesystem::path& path) {
  const QString text = PathText(path);
  // A path that is already listed is not added a second time.
  if (FindPath(text) < 0) {
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
  }
}

void FilesListWnd::OnFileRemoved(const std::filesystem::path& path) { RemovePath(PathText(path)); }

void FilesListWnd::OnLanguageChanged() {
  list_->setHeaderLabels({QString::fromStdWString(GetString(L"sol_file_name_columm"))});
}

void FilesListWnd::Fill() {
  // The rebuilt list starts with no selection, and SelectionChanged lets Remove be disabled.
  list_->clear();
  for (const std::filesystem::path& path : CTocsinetApp::Current().GetAlarmsManager()->GetFiles()) {
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{PathText(path)}));
  }
  emit SelectionChanged();
}

int FilesListWnd::FindPath(const QString& path) const {
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    // Exact text comparison; -1 means the path is not listed.
    if (list_->topLevelItem(row)->text(0) == path) {
      return row;
    }
  }
  return -1;
}

void FilesListWnd::RemovePath(const QString& path) {
  const int row = FindPath(path);
  if (row < 0) {
    return;
  }
  QTreeWidgetItem* item = list_->topLevelItem(row);
  // Clearing the current item first also keeps Qt from moving the selection to the neighbouring
  // row when this one is taken out.
  if (item->isSelected() || list_->currentItem() == item) {
    // Nothing else becomes selected in its place (the view would select the row
    // that becomes current): the user chooses the next document, and Remove is
    // disabled until then.
    list_->setCurrentItem(nullptr);
  }
  delete list_->takeTopLevelItem(row);
  if (list_->topLevelItemCount() == 0) {
    // With no rows left there is no selection change to report, so the handler is told directly
    // that no document is shown.
    TellHandler(QString());
  }
  emit SelectionChanged();
}

void FilesListWnd::TellHandler(const QString& path) {
  // Before SetSelectionHandler is called, selection changes go nowhere.
  if (handler_) {
    handler_(path);
  }
}

}  // namespace CorvantiPellora::Tocsinet::Gui
