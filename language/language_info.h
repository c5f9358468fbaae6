#pragma once

#include <cstdint>
#include <string>

namespace CorvantiPellora::LanguageLib {

// The argument of the language manager's change signal.
enum LanguageNotify_t : std::int32_t {
  NotifyLanguage = 0,  // the active language changed; its texts replaced the old ones
  NotifyFormats = 1,   // the active date and time formats changed
};

// The entries of languages.xml. An id is never 0: an entry whose id reads as 0 is not
// listed.

struct LanguageInfo {
  std::int32_t id = 0;
  std::wstring name;
  std::wstring native_name;
  // The language file, relative to the languages folder.
  std::wstring file_name;

  friend bool operator==(const LanguageInfo&, const LanguageInfo&) = default;
};

// One date format or one time format. What "template" and "control" mean is up to
// whoever reads them; the library keeps them as read.
struct FormatInfo {
  std::int32_t id = 0;
  std::wstring name;
  std::wstring template_text;  // the attribute "template"
  std::wstring control;

  friend bool operator==(const FormatInfo&, const FormatInfo&) = default;
};

struct DictionaryInfo {
  std::int32_t id = 0;
  std::wstring name;
  std::wstring filename;

  friend bool operator==(const DictionaryInfo&, const DictionaryInfo&) = default;
};

struct CurrencyInfo {
  std::int32_t id = 0;
  std::wstring country;

  friend bool operator==(const CurrencyInfo&, const CurrencyInfo&) = default;
};

}  // namespace CorvantiPellora::LanguageLib
