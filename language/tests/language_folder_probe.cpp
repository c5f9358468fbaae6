// Stands in for the program: finds the languages folder beside its own binary,
// loads English and prints the main window's title.
#include <cstdio>

#include "common/text_conversion.h"
#include "language/language_manager.h"

int main() {
  using CorvantiPellora::LanguageLib::LanguageManager;
  LanguageManager& manager = LanguageManager::Instance();
  manager.Init();
  if (!manager.SetLanguage(1)) {
    return 1;
  }
  const std::string title =
      CorvantiPellora::CPCommon::WideToUtf8(manager.GetString(L"/alarms/main_frame/title"));
  std::fputs(title.c_str(), stdout);
  return 0;
}
