#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "language/language_manager.h"

namespace CorvantiPellora::LanguageLib {

// Reads the manager's state that no caller of the library reads back.
class LanguageManagerTestPeer {
 public:
  static const std::map<std::wstring, std::wstring>& Texts() { return Manager().texts_; }
  static const std::vector<LanguageInfo>& Languages() { return Manager().languages_; }
  static const std::vector<FormatInfo>& DateFormats() { return Manager().dateFormats_; }
  static const std::vector<FormatInfo>& TimeFormats() { return Manager().timeFormats_; }
  static const std::vector<DictionaryInfo>& Dictionaries() { return Manager().dictionaries_; }
  static const std::vector<CurrencyInfo>& Currencies() { return Manager().currencies_; }
  // Date template, time template, date control, time control.
  static std::vector<std::wstring> ActiveFormats() {
    const LanguageManager& manager = Manager();
    return {manager.activeDateTemplate_, manager.activeTimeTemplate_, manager.activeDateControl_,
            manager.activeTimeControl_};
  }

 private:
  static LanguageManager& Manager() { return LanguageManager::Instance(); }
};

namespace testing_support {

inline std::filesystem::path DataFolder(const char* name) {
  return std::filesystem::path(CP_TEST_DATA_DIR) / name;
}

// A fresh folder below the system's temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cp_language_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
}  // namespace CorvantiPellora::LanguageLib
