/*
 * Exercises LanguageManager through its public calls and through LanguageManagerTestPeer, which
 * reads its private lists, texts and active formats. Every test works on the one shared instance,
 * so each begins with Init, which empties the lists, texts and formats left by earlier tests. Data
 * comes from the folders that DataFolder names or from files written into a TempFolder; the
 * expected values show what those files hold.
 */
#include "language/language_manager.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text_conversion.h"
#include "language/tests/language_test_support.h"

namespace CorvantiPellora::LanguageLib {

// Declared in the structs' own namespace so that gtest finds it by argument-dependent lookup;
// inside the anonymous namespace it would not be found.
void PrintTo(const LanguageInfo& info, std::ostream* out) {
  *out << info.id << " " << CPCommon::WideToUtf8(info.name) << " / "
       << CPCommon::WideToUtf8(info.native_name) << " / " << CPCommon::WideToUtf8(info.file_name);
}
void PrintTo(const FormatInfo& info, std::ostream* out) {
  *out << info.id << " " << CPCommon::WideToUtf8(info.name) << " / "
       << CPCommon::WideToUtf8(info.template_text) << " / " << CPCommon::WideToUtf8(info.control);
}
void PrintTo(const DictionaryInfo& info, std::ostream* out) {
  *out << info.id << " " << CPCommon::WideToUtf8(info.name) << " / "
       << CPCommon::WideToUtf8(info.filename);
}
void PrintTo(const CurrencyInfo& info, std::ostream* out) {
  *out << info.id << " " << CPCommon::WideToUtf8(info.country);
}

namespace {

using Peer = LanguageManagerTestPeer;
using TextTable = std::map<std::wstring, std::wstring>;
using testing_support::DataFolder;
using testing_support::TempFolder;

// The clamped ids that the out-of-range entries in the entries folder read as.
constexpr std::int32_t kMaxId = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinId = std::numeric_limits<std::int32_t>::min();

LanguageManager& Manager() { return LanguageManager::Instance(); }

TEST(LanguageManagerGetString, WithoutTextsShowsTheLastSegment) {
  TempFolder empty;
  // An empty temporary folder has no languages.xml, so the lists and texts stay empty and every
  // lookup falls back.
  Manager().Init(empty.path());
  ASSERT_TRUE(Peer::Texts().empty());
  const struct {
    std::wstring key;
    std::wstring shown;
  } cases[] = {
      {L"/alarms/main_frame/menu/file/add", L"add"},
      {L"/alarms/settings_dialog/title", L"title"},
      {L"title", L"title"},
      {L"no slash at all", L"no slash at all"},
      {L"/alarms/view/", L""},
      {L"/", L""},
      {L"", L""},
      {L"//double//", L""},
      {L"a\\b/c\\d", L"c\\d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CPCommon::WideToUtf8(c.key));
    // Example: "//double//" ends with "/", so the text after the last slash is empty; a backslash
    // is no separator, so "a\\b/c\\d" shows "c\\d".
    EXPECT_EQ(Manager().GetString(c.key), c.shown);
  }
}

TEST(LanguageManagerGetString, FindsTextsByExactKey) {
  Manager().Init(DataFolder("texts"));
  // Id 1 in the texts folder is the language whose file gives the texts listed in the walk test
  // below.
  ASSERT_TRUE(Manager().SetLanguage(1));
  EXPECT_EQ(Manager().GetString(L"/alarms/nested/deeper/deepest"), L"Deep text");
  EXPECT_EQ(Manager().GetString(L"/alarms/Case"), L"Upper case");
  // Keys are compared ordinally: another case, a missing or a trailing slash miss.
  EXPECT_EQ(Manager().GetString(L"/alarms/case"), L"case");
  EXPECT_EQ(Manager().GetString(L"alarms/Case"), L"Case");
  EXPECT_EQ(Manager().GetString(L"/alarms/Case/"), L"");
}

TEST(LanguageManagerList, KeepsOnlyEntriesWithEveryAttributeAndANonZeroId) {
  Manager().Init(DataFolder("entries"));

  // Expected in file order: entries lacking an attribute, with an id reading 0, or with a missing
  // file are gone. The folder named as a file (id 5) stays, because only existence is checked.
  const std::vector<LanguageInfo> languages = {
      {1, L"First", L"Erste", L"first.xml"},
      {12, L"Blanks and letters", L"Leerzeichen", L"first.xml"},
      {-3, L"Negative", L"Negativ", L"second.xml"},
      {5, L"A folder", L"Ordner", L"folder_lang"},
      {7, L"Russian", L"Русский", L"second.xml"},
      {1, L"Second with id 1", L"Zweite", L"second.xml"},
      {kMaxId, L"Too large", L"Gross", L"second.xml"},
      {kMinId, L"Too small", L"Klein", L"first.xml"},
  };
  EXPECT_EQ(Peer::Languages(), languages);
  const std::vector<FormatInfo> dateFormats = {
      {1, L"Day first", L"%d.%m.%Y", L"dd.MM.yyyy"},
      {3, L"Year first", L"%Y-%m-%d", L"yyyy-MM-dd"},
  };
  EXPECT_EQ(Peer::DateFormats(), dateFormats);
  const std::vector<FormatInfo> timeFormats = {
      {1, L"24-hour", L"%H:%M", L"HH:mm"},
      {4, L"12-hour", L"%I:%M %p", L"hh:mm tt"},
  };
  EXPECT_EQ(Peer::TimeFormats(), timeFormats);
  EXPECT_EQ(Peer::Dictionaries(), (std::vector<DictionaryInfo>{{1, L"English", L"en.dic"}}));
  EXPECT_EQ(Peer::Currencies(), (std::vector<CurrencyInfo>{{978, L"Ireland"}}));
  // Init reads the list only; there are no texts until SetLanguage.
  EXPECT_TRUE(Peer::Texts().empty());
}

TEST(LanguageManagerList, TheFirstLanguageOfAnIdIsUsed) {
  Manager().Init(DataFolder("entries"));
  const struct {
    std::int32_t id;
    bool found;
    std::wstring which;
  } cases[] = {
      {1, true, L"first"},         // "Second with id 1" comes later in the file
      {12, true, L"first"},        // " 12abc"
      {-3, true, L"second"},       // "-3"
      {kMaxId, true, L"second"},   // "4294967296" clamped, not wrapped to 0
      {kMinId, true, L"first"},    // "-99999999999"
      {5, false, L"second"},       // the entry names a folder: listed, but no file to read
      {0, false, L"second"},
      {23, false, L"second"},      // its file is missing: not listed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Manager().SetLanguage(c.id), c.found);
    // Each language file holds a "/which" text. After a false result the texts of -3, set at the
    // end of the previous row, remain, so the text reads "second".
    EXPECT_EQ(Manager().GetString(L"/which"), c.which);
    // Set the other text back, so that every row shows its own effect.
    ASSERT_TRUE(Manager().SetLanguage(-3));
  }
}

TEST(LanguageManagerList, ANewInitStartsOver) {
  Manager().Init(DataFolder("entries"));
  ASSERT_TRUE(Manager().SetLanguage(1));
  ASSERT_TRUE(Manager().SetFormats(1, 1));
  Manager().Init(DataFolder("entries"));
  // Init clears before reading, so the same file gives 8 languages again, not 16.
  EXPECT_EQ(Peer::Languages().size(), 8u);
  EXPECT_EQ(Peer::DateFormats().size(), 2u);
  EXPECT_TRUE(Peer::Texts().empty());
  // Four empty strings: the date and time templates and controls were cleared.
  EXPECT_EQ(Peer::ActiveFormats(), (std::vector<std::wstring>(4)));
}

constexpr const char* kSections[] = {"languages", "dateformats", "timeformats", "dictionaries",
                                     "currencies"};

// Builds a languages.xml whose five sections under config each hold one entry with id 1, leaving
// out the named section; an empty name matches none and keeps all five.
std::string ListFile(const std::string& leftOut) {
  std::string text = "<?xml version=\"1.0\"?>\n<config>\n";
  for (const char* section : kSections) {
    if (leftOut == section) {
      continue;
    }
    text += std::string("<") + section + ">";
    if (std::string(section) == "languages") {
      text += "<language name=\"L\" native_name=\"L\" file_name=\"lang.xml\" id=\"1\"/>";
    } else if (std::string(section) == "currencies") {
      text += "<currency country=\"C\" id=\"1\"/>";
    } else if (std::string(section) == "dictionaries") {
      text += "<dictionary name=\"D\" filename=\"d\" id=\"1\"/>";
    } else {
      text += "<format name=\"F\" template=\"t\" control=\"c\" id=\"1\"/>";
    }
    text += std::string("</") + section + ">\n";
  }
  return text + "</config>\n";
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  // Binary mode writes the bytes unchanged, with no newline translation.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(LanguageManagerList, AMissingSectionOrFileLeavesNoLanguage) {
  const struct {
    std::string name;
    std::string listFile;  // empty: no languages.xml at all
  } cases[] = {
      {"every section present", ListFile("")},
      {"without languages", ListFile("languages")},
      {"without dateformats", ListFile("dateformats")},
      {"without timeformats", ListFile("timeformats")},
      {"without dictionaries", ListFile("dictionaries")},
      {"without currencies", ListFile("currencies")},
      {"no languages.xml", ""},
      {"not well-formed", ListFile("").substr(0, 120)},
      {"another root element",
       "<settings><languages><language name=\"L\" native_name=\"L\" file_name=\"lang.xml\" "
       "id=\"1\"/></languages><dateformats/><timeformats/><dictionaries/><currencies/>"
       "</settings>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // lang.xml gives the single text "/text"; it exists in every case, so only the list decides
    // whether language 1 can be set.
    WriteFile(folder.path() / "lang.xml", "<language><strings><text>Text</text></strings></language>");
    if (!c.listFile.empty()) {
      WriteFile(folder.path() / "languages.xml", c.listFile);
    }
    Manager().Init(folder.path());
    const bool complete = c.name == "every section present";
    EXPECT_EQ(Peer::Languages().size(), complete ? 1u : 0u);
    EXPECT_EQ(Manager().SetLanguage(1), complete);
    // Without a listed language the texts stay empty, and "/text" falls back to its last segment,
    // "text".
    EXPECT_EQ(Manager().GetString(L"/text"), complete ? L"Text" : L"text");
  }
}

TEST(LanguageManagerWalk, KeysAreTheElementNamesOnTheWayDown) {
  Manager().Init(DataFolder("texts"));
  ASSERT_TRUE(Manager().SetLanguage(1));
  const TextTable expected = {
      {L"/alarms/nested/deeper/deepest", L"Deep text"},
      // The same key twice: the first text wins.
      {L"/alarms/duplicate", L"First text"},
      // Text and child elements: the text under the element's own key.
      {L"/alarms/mixed", L"Own text"},
      {L"/alarms/mixed/child", L"Child text"},
      // An empty element gives the key around it an empty text; blanks alone and a
      // lone comment count as empty.
      {L"/alarms/holder", L""},
      {L"/alarms/blank_holder", L""},
      {L"/alarms/comment_holder", L""},
      // Namespace prefixes are not part of the key.
      {L"/alarms/prefixed", L"Prefixed text"},
      {L"/alarms/cdata", L"<b>bold</b> & more"},
      {L"/alarms/with_pi", L"Text after a note"},
      {L"/alarms/padded", L"  padded text  "},
      {L"/alarms/attributes", L"Attribute text"},
      {L"/alarms/escaped", L"&File <\u0416>"},
      {L"/alarms/Case", L"Upper case"},
      {L"/top", L"Top text"},
  };
  EXPECT_EQ(Peer::Texts(), expected);
  // The empty element inside holder has no key of its own; its empty text went to
  // "/alarms/holder", so this key falls back.
  EXPECT_EQ(Manager().GetString(L"/alarms/holder/empty"), L"empty");
}

TEST(LanguageManagerWalk, DeclaredEncodingsAreHonoured) {
  Manager().Init(DataFolder("texts"));
  const TextTable expected = {
      {L"/alarms/main_frame/title", L"Будильник Ёё №"},
      {L"/alarms/main_frame/menu/file/title", L"&Файл"},
      {L"/alarms/имя", L"Значение"},
  };
  const struct {
    const char* name;
    std::int32_t id;
  } cases[] = {{"windows-1251", 2}, {"UTF-16LE with BOM", 3}, {"UTF-16BE with BOM", 4}};
  // Ids 2, 3 and 4 name the same texts saved in three encodings; each must read to the same wide
  // strings.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Manager().SetLanguage(c.id));
    EXPECT_EQ(Peer::Texts(), expected);
  }
  // at(1) is the second listed language; its Cyrillic native name checks that languages.xml itself
  // is decoded as well.
  EXPECT_EQ(Peer::Languages().at(1).native_name, L"Русский");
}

TEST(LanguageManagerWalk, EntitiesAreNeitherLoadedNorExpanded) {
  Manager().Init(DataFolder("texts"));
  ASSERT_TRUE(Manager().SetLanguage(8));
  // Both references stay unexpanded nodes, which count as nothing, so their
  // elements are empty.
  const TextTable expected = {{L"/alarms", L""}, {L"/alarms/plain", L"Plain text"}};
  EXPECT_EQ(Peer::Texts(), expected);
}

TEST(LanguageManagerLanguage, ANewLanguageReplacesEveryText) {
  Manager().Init(DataFolder("texts"));
  ASSERT_TRUE(Manager().SetLanguage(1));
  // Loading id 10 swaps in a whole new table, so texts of id 1 that id 10 lacks are gone rather
  // than kept.
  ASSERT_TRUE(Manager().SetLanguage(10));
  const TextTable expected = {{L"/alarms/mixed", L"Other text"},
                              {L"/alarms/only_other", L"Only in the other language"}};
  EXPECT_EQ(Peer::Texts(), expected);
  // Example: "/top" came only from id 1, so it now falls back to "top".
  EXPECT_EQ(Manager().GetString(L"/top"), L"top");
}

TEST(LanguageManagerLanguage, AFailedLoadKeepsTheOldTexts) {
  TempFolder folder;
  // A copy, so that gone.xml can be deleted after Init has listed its language, without touching
  // the shared data.
  std::filesystem::copy(DataFolder("texts"), folder.path());
  Manager().Init(folder.path());
  ASSERT_TRUE(Manager().SetLanguage(1));
  const TextTable before = Peer::Texts();
  ASSERT_FALSE(before.empty());
  // Removed after the list was read: id 9 stays listed, but its file can no longer be opened.
  std::filesystem::remove(folder.path() / "gone.xml");

  const struct {
    const char* name;
    std::int32_t id;
  } cases[] = {
      {"not listed", 99},
      {"id 0", 0},
      {"not well-formed after some texts", 5},
      {"without language/strings", 6},
      {"not XML", 7},
      {"file deleted after the list was read", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Manager().SetLanguage(c.id));
    // Each failure returns before the swap, so the table equals the snapshot taken after id 1.
    EXPECT_EQ(Peer::Texts(), before);
  }
}

TEST(LanguageManagerFormats, BothFormatsChangeOnlyWhenBothAreListed) {
  Manager().Init(DataFolder("texts"));
  EXPECT_EQ(Peer::ActiveFormats(), (std::vector<std::wstring>(4)));
  // Date format 1 with time format 2 gives day first and the 12-hour clock; the vector holds the
  // date template, time template, date control and time control.
  ASSERT_TRUE(Manager().SetFormats(1, 2));
  const std::vector<std::wstring> dayFirst12Hour = {L"%d.%m.%Y", L"%I:%M %p", L"dd.MM.yyyy",
                                                    L"hh:mm tt"};
  EXPECT_EQ(Peer::ActiveFormats(), dayFirst12Hour);

  const struct {
    std::int32_t date;
    std::int32_t time;
  } unlisted[] = {{2, 3}, {3, 1}, {0, 0}, {1, -1}};
  // Each pair has at least one unlisted id: date 2 is listed but time 3 is not, date 3 is not, and
  // neither 0 nor -1 is.
  for (const auto& c : unlisted) {
    SCOPED_TRACE(::testing::Message() << c.date << "," << c.time);
    EXPECT_FALSE(Manager().SetFormats(c.date, c.time));
    EXPECT_EQ(Peer::ActiveFormats(), dayFirst12Hour);
  }
  ASSERT_TRUE(Manager().SetFormats(2, 1));
  EXPECT_EQ(Peer::ActiveFormats(),
            (std::vector<std::wstring>{L"%Y-%m-%d", L"%H:%M", L"yyyy-MM-dd", L"HH:mm"}));
}

TEST(LanguageManagerFolder, ALongFolderPathIsNoProblem) {
  TempFolder root;
  std::filesystem::path folder = root.path();
  for (int i = 0; i < 6; ++i) {
    // Six components of 100 letters each push the folder path past 600 characters.
    folder /= std::string(100, static_cast<char>('a' + i));
  }
  folder /= "languages";
  ASSERT_GT(folder.native().size(), 600u);
  std::filesystem::create_directories(folder);
  std::filesystem::copy(DataFolder("texts"), folder);
  Manager().Init(folder);
  // Success shows that the paths InFolder joins and the files it opens carry the full length.
  ASSERT_TRUE(Manager().SetLanguage(1));
  EXPECT_EQ(Manager().GetString(L"/top"), L"Top text");
}

}  // namespace
}  // namespace CorvantiPellora::LanguageLib
