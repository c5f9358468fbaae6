/*
 * Reads and writes the main window's workspace file as short text lines, one item each.
 * FormatWorkspace writes only the members that are set, so an empty workspace gives an empty text.
 * ParseWorkspace sorts each line by its first word and keeps an item only when all its numbers are
 * whole and in range, so one bad line costs only that item. ReadWorkspace and WriteWorkspace wrap
 * these around the file: a length cap on reading, and the folder made before writing.
 */
#include "vigilor/gui/main_window_workspace.h"

#include <charconv>
#include <sstream>

#include "common/file_replacement.h"
#include "common/settings_iarchive.h"

namespace CorvantiPellora::Tocsinet::Gui {
namespace {

// Both the upper bound for every number and, negated, the lower bound for the window's corner.
constexpr int kLargest = 100000;
// A file this long is no workspace of ours; it is not read.
constexpr std::size_t kLongestFile = 4096;

// The whole numbers after the name, when there are exactly count of them within
// [low, kLargest].
std::optional<std::vector<int>> Numbers(std::string_view rest, std::size_t count, int low) {
  std::vector<int> numbers;
  std::istringstream words{std::string(rest)};
  std::string word;
  // Words are split on any whitespace; a trailing carriage return is dropped here.
  while (words >> word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must parse: "800px" or "+5" is rejected, and a value too large for int fails
    // with result_out_of_range.
    if (error != std::errc() || end != word.data() + word.size() || value < low || value > kLargest) {
      return std::nullopt;
    }
    numbers.push_back(value);
  }
  // Too few or too many words reject the line. For example, "10 20 800 600" with count 4 gives
  // {10, 20, 800, 600}, and "10 20 800" gives nothing.
  if (numbers.size() != count) return std::nullopt;
  return numbers;
}

}  // namespace

std::filesystem::path WorkspaceFileBeside(const std::filesystem::path& alarmsSettings) {
  return alarmsSettings.parent_path() / "vigilor_workspace.txt";
}

std::string FormatWorkspace(const MainWindowWorkspace& workspace) {
  std::ostringstream text;
  if (const auto& window = workspace.window) {
    text << "window " << window->left << ' ' << window->top << ' ' << window->width << ' ' << window->height << '\n';
  }
  if (workspace.documentsWidth) text << "documents_width " << *workspace.documentsWidth << '\n';
  if (!workspace.alarmColumns.empty()) {
    text << "alarm_columns";
    for (const int width : workspace.alarmColumns) text << ' ' << width;
    text << '\n';
  }
  return text.str();
}

MainWindowWorkspace ParseWorkspace(std::string_view text) {
  MainWindowWorkspace workspace;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // A line with no blank is a bare name with empty rest, which then fails the count check. A
    // line that starts with a blank has an empty name and is passed over.
    const std::size_t blank = line.find(' ');
    const std::string_view name = std::string_view(line).substr(0, blank);
    const std::string_view rest =
        blank == std::string::npos ? std::string_view() : std::string_view(line).substr(blank + 1);
    if (name == "window") {
      // The corner may be negative, on a screen left of or above the primary one, but the size
      // must be at least 1.
      if (const auto numbers = Numbers(rest, 4, -kLargest)) {
        const std::vector<int>& n = *numbers;
        if (n[2] >= 1 && n[3] >= 1) workspace.window = WindowPlace{n[0], n[1], n[2], n[3]};
      }
    } else if (name == "documents_width") {
      if (const auto numbers = Numbers(rest, 1, 1)) workspace.documentsWidth = numbers->front();
    } else if (name == "alarm_columns") {
      // Exactly four widths are read back, so a list of any other length written by
      // FormatWorkspace is lost on reading. A later line of the same name replaces an earlier one.
      if (const auto numbers = Numbers(rest, 4, 1)) workspace.alarmColumns = *numbers;
    }
  }
  return workspace;
}

MainWindowWorkspace ReadWorkspace(const std::filesystem::path& file) {
  std::string text;
  // A file longer than kLongestFile, or one that cannot be read, leaves every member at its
  // default.
  if (!CPCommon::ReadRegularFileBytes(file, kLongestFile, text)) return {};
  return ParseWorkspace(text);
}

std::error_code WriteWorkspace(const std::filesystem::path& file, const MainWindowWorkspace& workspace) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  // The file is not touched when its folder cannot be made.
  if (error) return error;
  return CPCommon::ReplaceFileContent(file, FormatWorkspace(workspace));
}

}  // namespace CorvantiPellora::Tocsinet::Gui
