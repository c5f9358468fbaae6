/*
 * Gives tests read access to the private state of the one LanguageManager instance and a path into
 * the test data folder. Every accessor goes through LanguageManager::Instance(), so what it
 * returns is whatever the last Init, SetLanguage or SetFormats call left there. A test must make
 * those calls itself before reading. The returned references stay valid but change with any later
 * call on the manager.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tests/temp_folder.h"
#include "language/language_manager.h"

namespace CorvantiPellora::LanguageLib {

// Reads the manager's state that no caller of the library reads back.
class LanguageManagerTestPeer {
 public:
  // Returns a reference into the singleton, not a copy, so a later SetLanguage changes what a held
  // reference shows.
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

// Appends name to the folder given by the CP_TEST_DATA_DIR macro; nothing checks that the result
// exists.
inline std::filesystem::path DataFolder(const char* name) {
  return std::filesystem::path(CP_TEST_DATA_DIR) / name;
}

using CPCommon::Testing::TempFolder;

}  // namespace testing_support
}  // namespace CorvantiPellora::LanguageLib
