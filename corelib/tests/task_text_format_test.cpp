/*
 * Tests how TaskTextFormat sorts a stored text into RTF or plain text when read, what it writes
 * back, and how its setters keep the two members consistent. TextFormatDocument wraps a given text
 * in a complete one-element archive with fixed formatting values. ReadText reads that archive
 * through ReadDocumentEntry, so the cases differ only in the stored text.
 */
#include "corelib/task_text_format.h"

#include <gtest/gtest.h>

#include "corelib/tests/test_support.h"

namespace CorvantiPellora::CPCoreLib {
namespace {

// The text is inserted without escaping, so each case must already be valid XML content. bold is 1
// so that every read can also confirm the fields after the text.
std::string TextFormatDocument(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
         "<!DOCTYPE boost_serialization>\n"
         "<boost_serialization signature=\"serialization::archive\" version=\"5\">\n"
         "<name class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
         "\t<text>" +
         text +
         "</text>\n"
         "\t<italic>0</italic>\n\t<bold>1</bold>\n\t<underlined>0</underlined>\n\t<crosslined>0</crosslined>\n"
         "\t<text_color>0</text_color>\n\t<font_name>Arial</font_name>\n\t<font_size>10</font_size>\n"
         "\t<bkColor>16777215</bkColor>\n\t<use_custom_font>0</use_custom_font>\n"
         "</name>\n"
         "</boost_serialization>\n";
}

TaskTextFormat ReadText(const std::string& text) {
  TaskTextFormat format;
  ReadDocumentEntry(testing::EntryFromUtf8(TextFormatDocument(text)), "name", format);
  return format;
}

// A text counts as RTF only when it starts with an opening brace, a backslash and rtf in any
// letter case. A leading space, a missing backslash, rtx or the shorter rt all make it plain,
// while {\RtF with nothing after it is enough. RTF goes to rtf_text, anything else to plain_text.
TEST(TaskTextFormatTest, ClassifiesTheStoredTextByItsPrefix) {
  const struct {
    std::string stored;
    bool rtf;
  } cases[] = {
      {"{\\rtf1 Hello}", true},   {"{\\RTF1 Hello}", true}, {"{\\RtF", true},       {"abc", false},
      {"{\\rt", false},           {"", false},              {" {\\rtf1 x}", false}, {"{\\rtx1 Hello}", false},
      {"\\rtf1 Hello", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const TaskTextFormat format = ReadText(c.stored);
    const std::wstring wide = CPCommon::Utf8ToWide(c.stored);
    EXPECT_EQ(TaskTextFormat::IsRtf(wide), c.rtf);
    if (c.rtf) {
      EXPECT_EQ(format.rtf_text, wide);
    } else {
      EXPECT_TRUE(format.rtf_text.empty());
      EXPECT_EQ(format.plain_text, wide);
    }
    // bold being set shows the rest of the record is still read after the text.
    EXPECT_TRUE(format.bold);
  }
}

TEST(TaskTextFormatTest, RtfKeepsItsPlainTextBeside) {
  // plain_text is derived from the RTF, with control words, the font table and group braces
  // dropped.
  TaskTextFormat format = ReadText("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0 Call the \\b supplier\\b0\\par}");
  EXPECT_EQ(format.plain_text, L"Call the supplier");
  // Written again, "text" holds the RTF, not the plain text.
  const std::wstring written = DocumentEntryText(WriteDocumentEntry(format, "name"));
  EXPECT_NE(written.find(L"<text>{\\rtf1\\ansi"), std::wstring::npos);
  EXPECT_EQ(written.find(L"<text>Call the supplier"), std::wstring::npos);
}

TEST(TaskTextFormatTest, SettersKeepTheInvariant) {
  TaskTextFormat format;
  format.SetRtf(L"{\\rtf1 Caf\\'e9 \\u8364? ok}");
  EXPECT_EQ(format.rtf_text, L"{\\rtf1 Caf\\'e9 \\u8364? ok}");
  EXPECT_EQ(format.plain_text, L"Caf\u00E9 \u20AC ok");
  format.SetText(L"plain");
  EXPECT_TRUE(format.rtf_text.empty());
  EXPECT_EQ(format.plain_text, L"plain");
  // A text that is plain after all is not converted.
  format.SetText(L"{\\rtf1 looks like RTF}");
  EXPECT_TRUE(format.rtf_text.empty());
}

}  // namespace
}  // namespace CorvantiPellora::CPCoreLib
