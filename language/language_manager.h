#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "language/language_info.h"

namespace CorvantiPellora::LanguageLib {

class MultiLanguageElement;

// The program's one text library: the languages and the date and time formats listed
// in languages.xml, the texts of the active language under path-like keys
// ("/alarms/main_frame/menu/file/add"; compared exactly, so case matters) and the
// signal that tells every connected element of a new language or new formats.
//
// Threads: only the user-interface thread may use it; there is no lock. No operation
// lets a failure of its own out: a missing or broken file shows in the results and
// in the texts. The signal calls the elements synchronously, on the caller's thread,
// in the order they were connected; what an element's handler throws reaches the
// caller of SetLanguage or SetFormats.
class LanguageManager {
 public:
  // The single manager, built empty on the first call; destroyed at process exit.
  static LanguageManager& Instance();

  LanguageManager(const LanguageManager&) = delete;
  LanguageManager& operator=(const LanguageManager&) = delete;

  // Reads languages.xml from the folder "languages" beside the running program.
  // Meant to run once at start-up, before SetFormats and SetLanguage.
  void Init();
  // The same with the languages folder given. Starts over: the lists, the texts and
  // the active formats are emptied first; the connected elements stay connected.
  void Init(const std::filesystem::path& languagesFolder);

  // The text of the key in the active language; when there is none, the part of the
  // key after its last "/" (the whole key when it has no "/").
  std::wstring GetString(const std::wstring& key) const;

  // Loads the file of the first listed language with that id and then signals
  // NotifyLanguage. False when no language has the id or its file cannot be read
  // (missing, not well-formed, without "language/strings"): then the previous texts
  // stay and nothing is signalled.
  bool SetLanguage(std::int32_t languageId);

  // Takes over the first listed date format and the first listed time format with
  // these ids and signals NotifyFormats. False when either id is not listed: then
  // neither format changes and nothing is signalled.
  bool SetFormats(std::int32_t dateFormatId, std::int32_t timeFormatId);

  // Connects the element's OnLanguageNotify to the change signal, behind those
  // connected before. Connecting an element again replaces its earlier connection.
  void Connect(MultiLanguageElement* element);
  // Removes the element's connection; an element that is not connected is ignored.
  void Disconnect(MultiLanguageElement* element);

 private:
  friend class LanguageManagerTestPeer;

  using TextTable = std::map<std::wstring, std::wstring>;

  LanguageManager() = default;
  ~LanguageManager() = default;

  void LoadLanguageList();
  bool LoadLanguageFile(const std::wstring& fileName);
  std::filesystem::path InFolder(const std::wstring& fileName) const;

  TextTable texts_;
  std::filesystem::path languagesFolder_;
  std::vector<LanguageInfo> languages_;
  std::vector<FormatInfo> timeFormats_;
  std::vector<FormatInfo> dateFormats_;
  std::wstring activeDateTemplate_;
  std::wstring activeTimeTemplate_;
  std::wstring activeDateControl_;
  std::wstring activeTimeControl_;
  std::vector<DictionaryInfo> dictionaries_;
  std::vector<CurrencyInfo> currencies_;
  boost::signals2::signal<void(LanguageNotify_t)> changed_;
  std::map<MultiLanguageElement*, boost::signals2::connection> connections_;
};

}  // namespace CorvantiPellora::LanguageLib
