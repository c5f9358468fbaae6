#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace CorvantiPellora::Postvane::Testing {

// A private temporary folder that stands in for the user's folders while it
// lives: XDG_CONFIG_HOME, XDG_DATA_HOME and HOME point inside it, and the settings
// folder exists unless asked otherwise.
class TempHome {
 public:
  explicit TempHome(bool makeSettingsFolder = true) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cp-postvane-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      ADD_FAILURE() << "no temporary folder";
      return;
    }
    root_ = name.data();
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    if (makeSettingsFolder) std::filesystem::create_directories(SettingsFolder());
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path SettingsFolder() const { return root_ / "config/Corvanti/CorvantiPellora"; }

 private:
  std::filesystem::path root_;
};

}  // namespace CorvantiPellora::Postvane::Testing
