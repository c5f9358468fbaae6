/*
 * Redirects HOME, XDG_CONFIG_HOME and XDG_DATA_HOME into a fresh mkdtemp folder for the object's
 * lifetime, so code that resolves user folders from them lands inside it. The constructor records
 * each variable's previous value, or its absence, before overwriting it. The destructor replays
 * that list and deletes the folder. Copying is deleted so the restore and removal run only once.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace CorvantiPellora::Postvane::Testing {

// A private temporary folder that stands in for the user's folders while it
// lives: XDG_CONFIG_HOME, XDG_DATA_HOME and HOME point inside it, and the settings
// folder exists unless asked otherwise.
class TempHome {
 public:
  explicit TempHome(bool makeSettingsFolder = true) {
    // mkdtemp fills in the trailing XXXXXX in place and needs a writable, NUL-terminated buffer,
    // hence the vector copy of the pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "cp-postvane-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      ADD_FAILURE() << "no temporary folder";
      // On failure root_ stays empty and no variable is changed, so the destructor restores
      // nothing and deletes nothing.
      return;
    }
    root_ = name.data();
    Point("HOME", root_ / "home");
    Point("XDG_CONFIG_HOME", root_ / "config");
    Point("XDG_DATA_HOME", root_ / "data");
    if (makeSettingsFolder) std::filesystem::create_directories(SettingsFolder());
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    for (const auto& [variable, value] : saved_) {
      // A variable that was unset before is unset again rather than left empty.
      if (value.has_value()) {
        setenv(variable.c_str(), value->c_str(), 1);
      } else {
        unsetenv(variable.c_str());
      }
    }
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  const std::filesystem::path& root() const { return root_; }
  // Lies under root/config, the folder XDG_CONFIG_HOME is pointed at, which makes the settings
  // paths the tests expect.
  std::filesystem::path SettingsFolder() const { return root_ / "config/Corvanti/CorvantiPellora"; }

 private:
  void Point(const char* variable, const std::filesystem::path& folder) {
    const char* old = std::getenv(variable);
    // nullopt records that the variable was not set, which the destructor turns into unsetenv.
    saved_.emplace_back(variable, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(variable, folder.c_str(), 1);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace CorvantiPellora::Postvane::Testing
