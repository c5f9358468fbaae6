/*
 * Checks the engine's watch list first and reads a new document through FileSaved, turning any
 * std::exception from either step into kUnreadable. Maps each outcome other than kAdded to the
 * language key of its warning text.
 */
#include "vigilor/gui/alarms_view_commands.h"

#include <exception>

#include "vigilor/alarms_manager.h"

namespace CorvantiPellora::Tocsinet::Gui {

AddDocumentOutcome AddDocument(AlarmsManager& engine, const std::filesystem::path& path) {
  try {
    // A document that is already watched is reported rather than read a second time.
    if (engine.HasFile(path)) {
      return AddDocumentOutcome::kAlreadyLoaded;
    }
    engine.FileSaved(path);
    return AddDocumentOutcome::kAdded;
  } catch (const std::exception&) {
    return AddDocumentOutcome::kUnreadable;
  }
}

std::wstring AddDocumentMessageKey(AddDocumentOutcome outcome) {
  switch (outcome) {
    case AddDocumentOutcome::kAlreadyLoaded:
      return L"/alarms/main_frame/file_already_loaded";
    case AddDocumentOutcome::kUnreadable:
      return L"/alarms/main_frame/wrong_file";
    case AddDocumentOutcome::kAdded:
      break;
  }
  return {};
}

}  // namespace CorvantiPellora::Tocsinet::Gui
