/*
 * Reads languages.xml into lists of languages, date and time formats, dictionaries and currencies.
 * On request it loads one language file into a table of texts keyed by element paths, and it tells
 * connected elements of each change. Init empties everything and, given a folder, calls
 * LoadLanguageList; SetLanguage and SetFormats only choose among what that list read. Every file
 * path is built by InFolder from languagesFolder_. The connections_ map keeps at most one
 * connection per element, so Disconnect can end it.
 */
#include "language/language_manager.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include "common/program_folder.h"
#include "common/text_conversion.h"
#include "language/internal/entry_id.h"
#include "language/internal/xml_document.h"
#include "language/multi_language_element.h"

namespace CorvantiPellora::LanguageLib {

namespace {

using internal::GetAttributeText;
using internal::XmlDocument;

// The "id" attribute, last of every entry; nullopt when it is missing or reads as 0.
std::optional<std::int32_t> ReadId(const xmlNode* entry) {
  std::wstring text;
  if (!GetAttributeText(entry, "id", text)) {
    return std::nullopt;
  }
  // ReadEntryId clamps rather than wraps, so "4294967296" gives the largest int32 and the entry
  // stays; only text that reads as 0, such as "0", "abc" or "", drops it here.
  const std::int32_t id = internal::ReadEntryId(text);
  if (id == 0) {
    return std::nullopt;
  }
  return id;
}

std::optional<FormatInfo> ReadFormatEntry(const xmlNode* entry) {
  FormatInfo format;
  // Every attribute must be present, though an empty value is accepted; the first missing one
  // drops the entry before its id is read.
  if (!GetAttributeText(entry, "name", format.name) ||
      !GetAttributeText(entry, "template", format.template_text) ||
      !GetAttributeText(entry, "control", format.control)) {
    return std::nullopt;
  }
  const std::optional<std::int32_t> id = ReadId(entry);
  if (!id) {
    return std::nullopt;
  }
  format.id = *id;
  return format;
}

std::optional<DictionaryInfo> ReadDictionaryEntry(const xmlNode* entry) {
  DictionaryInfo dictionary;
  if (!GetAttributeText(entry, "name", dictionary.name) ||
      !GetAttributeText(entry, "filename", dictionary.filename)) {
    return std::nullopt;
  }
  const std::optional<std::int32_t> id = ReadId(entry);
  if (!id) {
    return std::nullopt;
  }
  dictionary.id = *id;
  return dictionary;
}

std::optional<CurrencyInfo> ReadCurrencyEntry(const xmlNode* entry) {
  CurrencyInfo currency;
  if (!GetAttributeText(entry, "country", currency.country)) {
    return std::nullopt;
  }
  const std::optional<std::int32_t> id = ReadId(entry);
  if (!id) {
    return std::nullopt;
  }
  currency.id = *id;
  return currency;
}

// Every child node of a section is a candidate entry, whatever its name or kind;
// those that are not elements have no attributes and drop out.
template <class Info, class ReadEntry>
void ReadSection(const xmlNode* section, std::vector<Info>& list, ReadEntry readEntry) {
  // Entries keep the file's order, and a later entry with an id already seen is still appended;
  // FindById then returns the earlier one.
  for (const xmlNode* child = section->children; child != nullptr; child = child->next) {
    if (std::optional<Info> info = readEntry(child)) {
      list.push_back(std::move(*info));
    }
  }
}

// Adds the texts below the node under keys that extend the node's key. A node with
// no children that count (a text, or an empty element) gives the text of the key
// around it; the first text of a key wins.
void ReadStrings(const xmlNode* node, const std::wstring& key,
                 std::map<std::wstring, std::wstring>& table) {
  // Example: for <strings><alarms><title>T</title></alarms></strings> the call on strings with key
  // "" recurses into alarms with "/alarms". Title's only counted child is a text, so the walk
  // recurses again with "/alarms/title". That text has no counted children, so emplace stores T
  // under "/alarms/title".
  for (const xmlNode* child = internal::FirstCountedChild(node); child != nullptr;
       child = internal::NextCountedSibling(child)) {
    if (internal::FirstCountedChild(child) != nullptr) {
      ReadStrings(child, key + L"/" + internal::LocalName(child), table);
    } else {
      // An empty child element also lands here: NodeText gives it an empty text, stored under the
      // enclosing key rather than its own, and emplace leaves an earlier text of that key in
      // place.
      table.emplace(key, internal::NodeText(child));
    }
  }
}

template <class Info>
const Info* FindById(const std::vector<Info>& list, std::int32_t id) {
  const auto found =
      std::find_if(list.begin(), list.end(), [id](const Info& info) { return info.id == id; });
  // Null when no entry has the id; otherwise a pointer into the vector, which the next Init
  // empties.
  return found == list.end() ? nullptr : &*found;
}

}  // namespace

LanguageManager& LanguageManager::Instance() {
  static LanguageManager manager;
  return manager;
}

void LanguageManager::Init() {
  std::filesystem::path folder;
  try {
    folder = CPCommon::ProgramFolder() / "languages";
  } catch (const std::exception&) {
    // No program folder: the same as a missing languages.xml.
  }
  // An empty folder makes Init(path) skip the list, so every lookup fails and GetString shows only
  // key segments.
  Init(folder);
}

void LanguageManager::Init(const std::filesystem::path& languagesFolder) {
  texts_.clear();
  languagesFolder_ = languagesFolder;
  languages_.clear();
  timeFormats_.clear();
  dateFormats_.clear();
  activeDateTemplate_.clear();
  activeTimeTemplate_.clear();
  activeDateControl_.clear();
  activeTimeControl_.clear();
  dictionaries_.clear();
  currencies_.clear();
  if (!languagesFolder_.empty()) {
    LoadLanguageList();
  }
}

std::filesystem::path LanguageManager::InFolder(const std::wstring& fileName) const {
  // Appended as text, so a name that starts with "/" still stays inside the folder.
  return std::filesystem::path(languagesFolder_.native() + "/" + CPCommon::WideToUtf8(fileName));
}

void LanguageManager::LoadLanguageList() {
  languages_.clear();
  try {
    const std::unique_ptr<XmlDocument> document = XmlDocument::Open(InFolder(L"languages.xml"));
    if (!document) {
      return;
    }
    const xmlNode* languages = document->Select({"config", "languages"});
    const xmlNode* dateFormats = document->Select({"config", "dateformats"});
    const xmlNode* timeFormats = document->Select({"config", "timeformats"});
    const xmlNode* dictionaries = document->Select({"config", "dictionaries"});
    const xmlNode* currencies = document->Select({"config", "currencies"});
    // All five sections must exist under the config root before any is read; one missing leaves
    // every list empty.
    if (languages == nullptr || dateFormats == nullptr || timeFormats == nullptr ||
        dictionaries == nullptr || currencies == nullptr) {
      return;
    }
    ReadSection(languages, languages_, [this](const xmlNode* entry) -> std::optional<LanguageInfo> {
      LanguageInfo language;
      if (!GetAttributeText(entry, "name", language.name) ||
          !GetAttributeText(entry, "native_name", language.native_name) ||
          !GetAttributeText(entry, "file_name", language.file_name)) {
        return std::nullopt;
      }
      // The file is looked for before the id is read.
      std::error_code error;
      // exists is also true for a folder, so such an entry is listed, but XmlDocument::Open
      // refuses it later and SetLanguage fails; the error code keeps a failing check from
      // throwing.
      if (!std::filesystem::exists(InFolder(language.file_name), error)) {
        return std::nullopt;
      }
      const std::optional<std::int32_t> id = ReadId(entry);
      if (!id) {
        return std::nullopt;
      }
      language.id = *id;
      return language;
    });
    ReadSection(dateFormats, dateFormats_, ReadFormatEntry);
    ReadSection(timeFormats, timeFormats_, ReadFormatEntry);
    ReadSection(dictionaries, dictionaries_, ReadDictionaryEntry);
    ReadSection(currencies, currencies_, ReadCurrencyEntry);
  } catch (const std::exception&) {
    // Any std::exception thrown while reading leaves no language listed, so SetLanguage fails for
    // every id.
    languages_.clear();
  }
}

bool LanguageManager::LoadLanguageFile(const std::wstring& fileName) {
  try {
    const std::unique_ptr<XmlDocument> document = XmlDocument::Open(InFolder(fileName));
    if (!document) {
      return false;
    }
    const xmlNode* strings = document->Select({"language", "strings"});
    if (strings == nullptr) {
      return false;
    }
    // Read into a table of its own: the active texts give way only to a whole new set.
    TextTable table;
    // The empty starting key makes every key begin with "/", such as "/alarms/title".
    ReadStrings(strings, std::wstring(), table);
    // Swapped only after the whole file was walked; a throw during the walk leaves texts_ as it
    // was.
    texts_.swap(table);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::wstring LanguageManager::GetString(const std::wstring& key) const {
  const auto found = texts_.find(key);
  if (found != texts_.end()) {
    return found->second;
  }
  // Example: "/alarms/view/" has its last "/" at the end, so the shown text is empty; "title" has
  // none and shows whole.
  const std::size_t slash = key.rfind(L'/');
  return slash == std::wstring::npos ? key : key.substr(slash + 1);
}

bool LanguageManager::SetLanguage(std::int32_t languageId) {
  const LanguageInfo* language = FindById(languages_, languageId);
  // The texts are loaded before the signal, so every handler already reads the new language
  // through GetString.
  if (language == nullptr || !LoadLanguageFile(language->file_name)) {
    return false;
  }
  changed_(NotifyLanguage);
  return true;
}

bool LanguageManager::SetFormats(std::int32_t dateFormatId, std::int32_t timeFormatId) {
  const FormatInfo* dateFormat = FindById(dateFormats_, dateFormatId);
  const FormatInfo* timeFormat = FindById(timeFormats_, timeFormatId);
  // Both ids are looked up before anything is assigned, so a failure leaves all four active values
  // as they were.
  if (dateFormat == nullptr || timeFormat == nullptr) {
    return false;
  }
  activeDateTemplate_ = dateFormat->template_text;
  activeTimeTemplate_ = timeFormat->template_text;
  activeDateControl_ = dateFormat->control;
  activeTimeControl_ = timeFormat->control;
  changed_(NotifyFormats);
  return true;
}

void LanguageManager::Connect(MultiLanguageElement* element) {
  boost::signals2::connection connection =
      changed_.connect([element](LanguageNotify_t notify) { element->OnLanguageNotify(notify); });
  auto [entry, inserted] = connections_.try_emplace(element, connection);
  if (!inserted) {
    // A second connection would keep calling the element after its Disconnect.
    entry->second.disconnect();
    // The new connection was made at the back, so a reconnected element is now called after all
    // the others.
    entry->second = connection;
  }
}

void LanguageManager::Disconnect(MultiLanguageElement* element) {
  const auto found = connections_.find(element);
  if (found != connections_.end()) {
    found->second.disconnect();
    connections_.erase(found);
  }
}

}  // namespace CorvantiPellora::LanguageLib
