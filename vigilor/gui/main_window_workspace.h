#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace CorvantiPellora::Tocsinet::Gui {

// The main window's outer top-left corner and its inner size, in pixels.
struct WindowPlace {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const WindowPlace&) const = default;
};

// What the main window keeps from one run to the next. Empty members were never
// set and take the window's own defaults: the alarm columns, for instance, are fitted
// to their contents until the user sizes one.
struct MainWindowWorkspace {
  std::optional<WindowPlace> window;
  std::optional<int> documentsWidth;
  std::vector<int> alarmColumns;

  bool operator==(const MainWindowWorkspace&) const = default;
};

// vigilor_workspace.txt in the folder of alarms_settings.xml: a file of its own, so
// that the settings file keeps its form.
std::filesystem::path WorkspaceFileBeside(const std::filesystem::path& alarmsSettings);

// The text form, one item a line:
//   window LEFT TOP WIDTH HEIGHT
//   documents_width WIDTH
//   alarm_columns WIDTH WIDTH WIDTH WIDTH
// Lines of other names, and a line whose numbers are not whole or out of range
// (sizes 1 to 100000, places within +-100000), are passed over: that item keeps its
// default, the others are read.
std::string FormatWorkspace(const MainWindowWorkspace& workspace);
MainWindowWorkspace ParseWorkspace(std::string_view text);

// A missing or unreadable file reads as the defaults.
MainWindowWorkspace ReadWorkspace(const std::filesystem::path& file);
// Replaces the file whole (ReplaceFileContent, mode 0600), making its folder first.
std::error_code WriteWorkspace(const std::filesystem::path& file, const MainWindowWorkspace& workspace);

}  // namespace CorvantiPellora::Tocsinet::Gui
