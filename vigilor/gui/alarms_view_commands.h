#pragma once

#include <filesystem>
#include <string>

namespace CorvantiPellora::Tocsinet {
class AlarmsManager;
}

namespace CorvantiPellora::Tocsinet::Gui {

enum class AddDocumentOutcome {
  kAdded,
  kAlreadyLoaded,
  // The document cannot be read; the watch list is unchanged.
  kUnreadable,
};

// File > Add once the user chose a file: a document the engine already holds is not
// read again; any other is read and added, and the engine tells the listeners.
// Never throws a std::exception.
AddDocumentOutcome AddDocument(AlarmsManager& engine, const std::filesystem::path& path);

// The full language key of the warning that the outcome shows; empty for kAdded.
// The warning's caption is kAddDocumentErrorTitleKey.
std::wstring AddDocumentMessageKey(AddDocumentOutcome outcome);
inline constexpr wchar_t kAddDocumentErrorTitleKey[] = L"/alarms/main_frame/error_title";

// The patterns of the Add dialog: host documents and templates, by their extension.
inline constexpr char kDocumentFilter[] = "CorvantiPellora Document (*.plr)";
inline constexpr char kTemplateFilter[] = "CorvantiPellora Template (*.plrt)";
inline constexpr char kDocumentSuffix[] = "plr";

}  // namespace CorvantiPellora::Tocsinet::Gui
