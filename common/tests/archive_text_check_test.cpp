/*
 * Tests SoundArchiveText and the archive text checks on settings archives built from fixed pieces.
 * Each case marks with kCut where the sound part should end. ExpectSoundPart strips the mark,
 * calls SoundArchiveText and checks that the result is a view that starts the same buffer and ends
 * at the mark. Archive() fills the two collection counts of a three-item document. The last test
 * encodes texts as UTF-16LE with lone surrogates, converts them both to wide text and to UTF-8,
 * and requires the two checks to give identical verdicts.
 */
#include "common/archive_text_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "common/text_conversion.h"

namespace CorvantiPellora::CPCommon {
namespace {

// Matches version="18" in kHeader, so the header passes; the "newer library" case raises the file
// to 19 and expects nothing to be sound.
constexpr unsigned int kLibraryVersion = 18;
constexpr wchar_t kCut = L'|';  // where the sound part must end; not part of the text

const std::wstring kHeader =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
    L"<boost_serialization signature=\"serialization::archive\" version=\"18\">\n";

// Three root items as a settings file holds them; @FILES@ and @IGNORED@ are the
// two collections' counts.
const std::wstring kItems =
    L"<files class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
    L"\t<count>@FILES@</count>\n\t<item_version>0</item_version>\n"
    L"\t<item class_id=\"1\" tracking_level=\"0\" version=\"0\"><path>/a</path></item>\n"
    L"\t<item><path>/b</path></item>\n"
    L"</files>\n"
    L"<settings class_id=\"2\" tracking_level=\"0\" version=\"0\"><days>1</days></settings>\n"
    L"<ignored_alarms class_id=\"3\" tracking_level=\"0\" version=\"0\">\n"
    L"\t<count>@IGNORED@</count>\n\t<item_version>0</item_version>\n"
    L"\t<item class_id=\"4\" tracking_level=\"0\" version=\"0\"><file_name>x</file_name></item>\n"
    L"</ignored_alarms>\n";
const std::wstring kTrailer = L"</boost_serialization>\n";

std::wstring Replace(std::wstring text, std::wstring_view from, std::wstring_view to) {
  const std::size_t at = text.find(from);
  if (at == std::wstring::npos) {
    ADD_FAILURE() << "no " << WideToUtf8(from);
    return text;
  }
  return text.replace(at, from.size(), to);
}

// The text up to (not including) the first occurrence of piece.
std::wstring Before(const std::wstring& text, std::wstring_view piece) { return text.substr(0, text.find(piece)); }

// The defaults match the items: two file items and one ignored alarm, so Archive() with no
// arguments is a whole, sound document.
std::wstring Archive(std::wstring_view files = L"2", std::wstring_view ignored = L"1") {
  return kHeader + Replace(Replace(kItems, L"@FILES@", files), L"@IGNORED@", ignored) + kTrailer;
}

struct Case {
  const char* what;
  std::wstring text;  // kCut marks the expected end; without it, the whole text
};

// With no kCut in the text, cut is npos and substr(0, npos) expects the whole text to be sound.
void ExpectSoundPart(const Case& test, std::initializer_list<std::string_view> rootNames) {
  SCOPED_TRACE(test.what);
  const std::size_t cut = test.text.find(kCut);
  std::wstring text = test.text;
  if (cut != std::wstring::npos) text.erase(cut, 1);
  const std::wstring_view sound = SoundArchiveText(text, kLibraryVersion, rootNames);
  // The same data pointer shows the result is a view into the caller's text, not a copy, so it
  // lives only as long as text.
  EXPECT_EQ(sound.data(), text.data());
  EXPECT_EQ(WideToUtf8(sound), WideToUtf8(std::wstring_view(text).substr(0, cut)));
}

TEST(SoundArchiveTextTest, CollectionCountsThatDoNotMatchTheirItemsCutBeforeTheCount) {
  // Each value is negative, out of range, above or below the item count, not a number, empty, or
  // followed by a space; each must cut the text just before the bad count.
  const char* const badCounts[] = {"-1", "-2", "4294967296", "18446744073709551614", "4294967295",
                                   "3",  "0",  "two",        "",                     "2 "};
  for (const char* count : badCounts) {
    SCOPED_TRACE(count);
    const std::wstring value = Utf8ToWide(count);
    const std::wstring files = Archive(value, L"1");
    // Replace finds the first <count>, which belongs to files, so this case tests the first
    // collection.
    ExpectSoundPart({"in the first item", Replace(files, L"<count>", L"|<count>")}, {"", "", ""});
    const std::wstring ignored = Archive(L"2", value);
    // Searching from <ignored_alarms skips the files count and marks the second collection's
    // count.
    const std::size_t second = ignored.find(L"<count>", ignored.find(L"<ignored_alarms"));
    ExpectSoundPart({"in the last item", std::wstring(ignored).insert(second, 1, kCut)}, {"", "", ""});
  }
}

// Texts cut short stay sound while each collection has started as many items as its count says.
// For example, cut after "/a" with count 2, only one item has begun, so the cut falls before
// <count>. A missing closing root tag passes, but a partly written one is cut away.
TEST(SoundArchiveTextTest, ACutOffTextIsSoundUpToACountAboveTheItemsItStillHolds) {
  const std::wstring whole = Archive();
  const Case cases[] = {
      {"whole", whole},
      {"no closing root tag", Before(whole, L"</boost_serialization>")},
      {"closing root tag cut", Replace(whole.substr(0, whole.rfind(L"ization>")), L"</boost_", L"|</boost_")},
      {"an older file without the last item", Before(whole, L"<ignored_alarms") + kTrailer},
      {"cut inside the last item of a collection", Before(whole, L"/b</path>")},
      {"cut after the first of two items",
       Replace(Before(whole, L"\t<item><path>/b"), L"<count>", L"|<count>")},
      {"cut inside a tag after the first of two items",
       Replace(Before(whole, L"item><path>/b"), L"<count>", L"|<count>")},
      {"cut inside the count", Replace(Before(whole, L"</count>"), L"<count>", L"|<count>")},
      {"cut inside an attribute, before any item", Replace(Before(whole, L"0\"><path>/a"), L"<count>", L"|<count>")},
  };
  // Three empty names allow three root items, and the names used here all pass; a fourth is cut
  // (see below).
  for (const Case& test : cases) ExpectSoundPart(test, {"", "", ""});
}

TEST(SoundArchiveTextTest, OtherFaultsCutBeforeTheTagWhereTheyAreFound) {
  const std::wstring whole = Archive();
  std::wstring deep = kHeader + L"<files>";
  // The loop runs kMaxArchiveElementDepth - 2 times. With the root and <files>, that reaches
  // exactly the depth limit, so only the marked <a> after it goes too deep.
  for (std::size_t i = 0; i + 2 < kMaxArchiveElementDepth; ++i) deep += L"<a>";
  deep += L"|<a>";
  const Case cases[] = {
      {"foreign signature", L"|" + Replace(whole, L"serialization::archive", L"other::archive")},
      {"newer library", L"|" + Replace(whole, L"version=\"18\">", L"version=\"19\">")},
      {"no header", L"|" + Before(kItems, L"<settings")},
      {"closing tag of another element", Replace(whole, L"</settings>", L"|</setting>")},
      {"text between root items", Replace(whole, L"</files>\n", L"</files>|\njunk")},
      {"a fourth root item", Replace(whole, kTrailer, L"|<more/>\n" + kTrailer)},
      {"a comment", Replace(whole, L"<days>", L"|<!-- x --><days>")},
      {"nesting too deep", deep},
      {"garbage after the closing tag", Replace(whole + L"junk", L"junk", L"|junk")},
  };
  for (const Case& test : cases) ExpectSoundPart(test, {"", "", ""});
}

// With one name given, only a single root item of that name passes; a different name or a second
// record is cut before its tag.
TEST(SoundArchiveTextTest, NamedRootItemsMustCarryTheirNames) {
  const std::wstring record =
      kHeader + L"<email_settings_section class_id=\"0\" tracking_level=\"0\" version=\"1\">"
                L"<port>25</port></email_settings_section>\n" + kTrailer;
  const Case cases[] = {
      {"ours", record},
      {"another root element", Replace(Replace(record, L"<email_settings_section", L"|<proxy_settings_section"),
                                       L"</email_settings_section", L"</proxy_settings_section")},
      {"a second record", Replace(record, kTrailer, L"|" + Before(record.substr(kHeader.size()), kTrailer) + kTrailer)},
  };
  for (const Case& test : cases) ExpectSoundPart(test, {"email_settings_section"});
}

// UTF-16LE bytes of text in which '@' stands for a lone high surrogate and '#' for
// a lone low one.
std::string Utf16LeWithLoneSurrogates(std::wstring_view text) {
  std::string bytes;
  // Writes one 16-bit unit low byte first, as UTF-16LE orders it.
  const auto unit = [&](std::uint32_t u) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    if (c == L'@') {
      unit(0xD800);
    } else if (c == L'#') {
      unit(0xDC00);
    } else if (code > 0xFFFF) {
      // A code point above U+FFFF becomes a surrogate pair. For U+1F600: 0x1F600 - 0x10000 =
      // 0xF600, >> 10 = 0x3D gives 0xD83D, and & 0x3FF = 0x200 gives 0xDE00.
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  return bytes;
}

// Puts the dynamic type name before the message, so two verdicts are equal only when the same
// exception type with the same text was thrown, or both accepted.
template <class Check>
std::string Verdict(Check&& check) {
  try {
    check();
  } catch (const std::exception& error) {
    return std::string(typeid(error).name()) + ": " + error.what();
  }
  return "accepted";
}

// The expectations show a lone surrogate compares equal to U+FFFD and to another lone surrogate
// once converted, while distinct pairs and a lone surrogate against a letter differ. Stray
// characters in counts, after the closing tag, at a cut end or in the library version reject the
// text.
TEST(CheckArchiveTextTest, TheUtf8FormGivesTheVerdictsOfTheDecodedText) {
  constexpr unsigned int kVersion = 5;
  const std::wstring header =
      L"<?xml version=\"1.0\"?>\n<boost_serialization signature=\"serialization::archive\" version=\"5\">\n";
  const auto document = [&](std::wstring_view body) {
    return header + L"<r class_id=\"0\" tracking_level=\"0\" version=\"0\">" + std::wstring(body) + L"</r>\n" +
           kTrailer;
  };
  const std::wstring items = L"<count>1</count><item_version>0</item_version><item>x</item>";
  struct {
    const char* what;
    std::wstring text;
    bool accepted;
  } cases[] = {
      {"sound", document(items), true},
      {"a lone surrogate where the end tag has U+FFFD", document(L"<n@>v</n\uFFFD>"), true},
      {"two different lone surrogates", document(L"<n#>v</n@>"), true},
      {"a pair in both names", document(L"<n\U0001F600>v</n\U0001F600>"), true},
      {"different pairs", document(L"<n\U0001F600>v</n\U0001F601>"), false},
      {"a lone surrogate against a letter", document(L"<n@>v</nx>"), false},
      {"a pair after the count's digits", document(L"<count>1\U0001F600</count><item_version>0</item_version>"),
       false},
      {"a count of ten digits and a pair", document(L"<count>000000000\U0001F600</count>"), false},
      {"a lone surrogate after the closing tag", document(items) + L"@", false},
      {"cut after a lone surrogate", header + L"<r><item>x@", false},
      {"a pair in an attribute", document(L"<n a=\"\U0001F600\">v</n>"), true},
      {"a lone surrogate in the library version",
       L"<?xml?><boost_serialization signature=\"serialization::archive\" version=\"5@\"><r/></boost_serialization>",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Utf16LeWithLoneSurrogates(c.text);
    const std::wstring wide = Utf16LeToWide(bytes);
    const std::string wideVerdict = Verdict([&] { CheckArchiveText(wide, "r", kVersion); });
    EXPECT_EQ(wideVerdict == "accepted", c.accepted) << wideVerdict;
    // The UTF-8 route must reach the exact verdict of the wide one, exception type and text
    // included, not just accept or reject alike.
    EXPECT_EQ(Verdict([&] { CheckUtf8ArchiveText(Utf16LeToUtf8(bytes.data(), bytes.size()), "r", kVersion); }),
              wideVerdict);
  }
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
