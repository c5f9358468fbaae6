/*
 * Assembles the client area: a splitter with the document list and the alarm list, joined so that
 * selecting a document lists its alarms, plus the Add and Remove actions. Add runs the chooser,
 * then AddDocument, and shows a warning for any outcome other than kAdded. Remove asks the engine
 * to drop the selected path. The splitter sizes are set once, on the first show, because before
 * then the view has no real width.
 */
#include "vigilor/gui/alarms_view.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>

#include "language/language_manager.h"
#include "vigilor/gui/alarms_list_wnd.h"
#include "vigilor/gui/alarms_view_commands.h"
#include "vigilor/gui/files_list_wnd.h"
#include "vigilor/tocsinet_app.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// Takes a full key, unlike the lists, which look up keys under their own sections.
QString LanguageText(const std::wstring& fullKey) {
  return QString::fromStdWString(LanguageLib::LanguageManager::Instance().GetString(fullKey));
}

QString ChooseDocument(QWidget* parent) {
  const std::unique_ptr<QFileDialog> dialog = MakeAddDocumentDialog(parent);
  // Cancelling the dialog and accepting it with nothing selected both give an empty text, which
  // OnAddDocument treats as no choice.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
    return {};
  }
  return dialog->selectedFiles().front();
}

}  // namespace

std::unique_ptr<QFileDialog> MakeAddDocumentDialog(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters({kDocumentFilter, kTemplateFilter});
  dialog->setDefaultSuffix(kDocumentSuffix);
  return dialog;
}

AlarmsView::AlarmsView(QWidget* parent, DocumentChooser chooser)
    : QSplitter(Qt::Horizontal, parent),
      files_(new FilesListWnd(this)),
      alarms_(new AlarmsListWnd(this)),
      addAction_(new QAction(this)),
      removeAction_(new QAction(this)),
      chooser_(chooser ? std::move(chooser) : DocumentChooser(ChooseDocument)) {
  setObjectName("alarms_view");
  addWidget(files_);
  addWidget(alarms_);
  files_->setMinimumWidth(kFilesMinimumWidth);
  setCollapsible(0, false);
  setCollapsible(1, false);
  // With no stretch, the document pane keeps its width when the window is resized; the alarm pane
  // takes all of the change.
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);

  // Each path the document list reports, including a deselected or empty one, goes straight to the
  // alarm list.
  files_->SetSelectionHandler([this](const QString& path) { alarms_->SetDocument(path); });

  removeAction_->setEnabled(false);
  connect(addAction_, &QAction::triggered, this, &AlarmsView::OnAddDocument);
  connect(removeAction_, &QAction::triggered, this, &AlarmsView::OnRemoveDocument);
  // Remove follows the selection: it is enabled only while GetSelectedPath is not empty.
  connect(files_, &FilesListWnd::SelectionChanged, this,
          [this] { removeAction_->setEnabled(!files_->GetSelectedPath().isEmpty()); });
}

AlarmsView::~AlarmsView() = default;

void AlarmsView::showEvent(QShowEvent* event) {
  QSplitter::showEvent(event);
  // Runs only on the first show, so the sizes the user drags to later are not reset when the view
  // is shown again.
  if (!sized_) {
    sized_ = true;
    // The left pane starts at its ideal width (or the one it was given) and, with no
    // stretch of its own, keeps it when the window is resized; the right pane takes
    // the rest.
    setSizes({filesWidth_, std::max(0, width() - filesWidth_ - handleWidth())});
  }
}

int AlarmsView::FilesWidth() const {
  // Before the first show, sizes() is not meaningful yet, so the stored width is returned.
  return sized_ ? sizes().front() : filesWidth_;
}

void AlarmsView::SetFilesWidth(int width) {
  // Example: SetFilesWidth(50) stores 100, the minimum.
  filesWidth_ = std::max(width, kFilesMinimumWidth);
  if (sized_) setSizes({filesWidth_, std::max(0, this->width() - filesWidth_ - handleWidth())});
}

void AlarmsView::OnAddDocument() {
  const QString path = chooser_(this);
  if (path.isEmpty()) {
    return;
  }
  const AddDocumentOutcome outcome = AddDocument(*CTocsinetApp::Current().GetAlarmsManager(), TextPath(path));
  // kAlreadyLoaded and kUnreadable each map to their own message key; the caption is shared.
  if (outcome != AddDocumentOutcome::kAdded) {
    QMessageBox::warning(this, LanguageText(kAddDocumentErrorTitleKey), LanguageText(AddDocumentMessageKey(outcome)));
  }
}

void AlarmsView::OnRemoveDocument() {
  const QString path = files_->GetSelectedPath();
  if (path.isEmpty()) {
    return;
  }
  try {
    CTocsinetApp::Current().GetAlarmsManager()->RemoveFile(TextPath(path));
  } catch (const std::exception&) {
    // The engine holds no such document: there is nothing to remove.
  }
}

}  // namespace CorvantiPellora::Tocsinet::Gui
