/*
 * Checks that DocumentWriter turns a SampleDocument into archive texts and container entries, then
 * tests the sample generator, the compressed notes form and the cp-sample-document program. Most
 * tests start from GoldenDocument() in golden_document.h, change one field, and look for exact
 * substrings in the text. The texts are compared byte for byte with the golden XML files. Small
 * parsers here check their tab indentation, their class and object id numbering, and the effect of
 * class versions and document versions. Tests that write to disk use a fresh temporary folder per
 * test and read the result back through StorageLib::Storage.
 */
#include "tools/sample_documents/document_writer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include "common/base64.h"
#include "common/text_conversion.h"
#include "storage/storage.h"
#include "tools/sample_documents/notes_encoder.h"
#include "tools/sample_documents/sample_generator.h"
#include "tools/sample_documents/tests/golden_document.h"

namespace CorvantiPellora::SampleDocuments {
namespace {

using testing::GoldenDocument;

// Reads the whole file in binary mode so line endings stay as stored. A file that cannot be opened
// yields an empty string, because the iterator range is then empty.
std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring Golden(const char* name) {
  // Golden files are stored as UTF-8 and are widened here so that they compare directly with the
  // wstring the writer returns.
  return CPCommon::Utf8ToWide(ReadFileBytes(std::filesystem::path(CP_TEST_DATA_DIR) / name));
}

// Points at the first line where two archive texts differ, so a mismatch is
// readable.
void ExpectSameText(const std::wstring& expected, const std::wstring& actual) {
  if (expected == actual) return;
  std::wistringstream a(expected), b(actual);
  std::wstring lineA, lineB;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) break;
    // A text with more lines than the other makes moreA differ from moreB, so a missing or extra
    // tail line counts as a difference even when the last read strings are equal.
    if (lineA != lineB || moreA != moreB) {
      ADD_FAILURE() << "first difference at line " << line << "\nexpected: " << CPCommon::WideToUtf8(lineA)
                    << "\nactual:   " << CPCommon::WideToUtf8(lineB);
      return;
    }
  }
  // Reached when every line compares equal but the texts do not, e.g. "a\n" against "a": both give
  // the single line "a" and then end together.
  ADD_FAILURE() << "texts differ";
}

// Returns a pointer into entries, valid only while that vector lives. With duplicate names the
// first match wins, and an absent name gives nullptr.
const Entry* Find(const std::vector<Entry>& entries, const std::wstring& name) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

// Decodes base64 itself, skipping any character outside the alphabet (so '=' padding is ignored).
// It then reads a 4-byte little-endian uncompressed length and hands the rest to zlib's
// uncompress.
std::string Inflate(const std::string& base64) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : base64) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos) continue;
    // Each character adds 6 bits, and a byte is emitted once 8 or more are pending. For "YQ==",
    // 'Y' is 24 and 'Q' is 16, so buffer is 24<<6|16 = 1552 with 12 bits, and 1552>>4 is 97, 'a'.
    // Older bits that shift out of the 32-bit buffer never matter, because at most 12 bits are
    // pending.
    buffer = buffer << 6 | static_cast<std::uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>(buffer >> bits & 0xFF);
    }
  }
  // Fewer than 4 decoded bytes cannot even hold the length prefix.
  if (bytes.size() < 4) return "<short>";
  // bytes[0] is the least significant byte, so a prefix of 0x18 0 0 0 declares 24 bytes.
  uLongf length = static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8 |
                  static_cast<std::uint8_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3])) << 24;
  // The buffer is sized to the declared length. uncompress rewrites length with the count it
  // produced, and the resize below trims to that.
  std::string out(length, '\0');
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data() + 4),
                 static_cast<uLong>(bytes.size() - 4)) != Z_OK) {
    // Any zlib failure lands here, including a declared length too small for the data.
    return "<damaged>";
  }
  out.resize(length);
  return out;
}

// The start tags of an archive text with their attributes.
struct StartTag {
  std::wstring name;
  // Holds the raw attribute run with each attribute's leading space, e.g. ` class_id="0"
  // tracking_level="0" version="1"`, as AttributeOf expects.
  std::wstring attributes;
};

std::vector<StartTag> StartTags(const std::wstring& text) {
  std::vector<StartTag> tags;
  // Only start tags match. End tags, the <?xml declaration and <!DOCTYPE fail the name pattern,
  // and attributes must be lowercase or underscore names with double-quoted values.
  static const std::wregex tag(L"<([A-Za-z_][A-Za-z0-9_]*)((?: [a-z_]+=\"[^\"]*\")*)>");
  for (auto it = std::wsregex_iterator(text.begin(), text.end(), tag); it != std::wsregex_iterator(); ++it) {
    tags.push_back({(*it)[1].str(), (*it)[2].str()});
  }
  return tags;
}

std::wstring AttributeOf(const std::wstring& attributes, const std::wstring& name) {
  std::wsmatch match;
  // The pattern is built from name, so name must hold no regex metacharacters. The leading space
  // keeps "id" from matching inside "class_id". A missing attribute and an empty value both return
  // an empty string.
  if (std::regex_search(attributes, match, std::wregex(L" " + name + L"=\"([^\"]*)\""))) return match[1].str();
  return {};
}

// Every element opens on its own line indented by one tab per level, and a line
// holds either one element with a value or one opening or closing tag.
void ExpectTabIndented(const std::wstring& text) {
  std::wistringstream lines(text);
  std::wstring line;
  for (int i = 0; i < 3; ++i) std::getline(lines, line);
  int depth = 0;
  int number = 3;
  static const std::wregex open(L"\t*<[A-Za-z_][A-Za-z0-9_]*( [^>]*)?>");
  // One element opened and closed on the same line, names tied by the backreference, e.g. `<px
  // class_id="-1"></px>`.
  static const std::wregex leaf(L"\t*<([A-Za-z_][A-Za-z0-9_]*)( [^>]*)?>[^<]*</\\1>");
  // An element without attributes whose value does not close on this line. Leaf is tried first, so
  // a one-line value never reaches this branch.
  static const std::wregex valueStart(L"\t*<([A-Za-z_][A-Za-z0-9_]*)>[^<]+");
  static const std::wregex close(L"\t*</[A-Za-z_][A-Za-z0-9_]*>");
  while (std::getline(lines, line)) {
    ++number;
    // The root end tag ends the walk, and nothing after it is checked.
    if (line == L"</boost_serialization>") break;
    const auto tabs = static_cast<int>(line.find_first_not_of(L'\t'));
    std::wsmatch started;
    if (std::regex_match(line, leaf)) {
      // An ASSERT in a void helper returns only from the helper, and the calling test goes on.
      ASSERT_EQ(tabs, depth) << "line " << number;
    } else if (std::regex_match(line, started, valueStart)) {
      // A value with a line break in it runs on to its closing tag.
      ASSERT_EQ(tabs, depth) << "line " << number;
      const std::wstring closing = L"</" + started[1].str() + L">";
      while (!line.ends_with(closing) && std::getline(lines, line)) ++number;
    } else if (std::regex_match(line, close)) {
      // A closing tag sits at its parent's level, so depth drops before the comparison. An opening
      // tag is compared first and raises depth afterwards.
      --depth;
      ASSERT_EQ(tabs, depth) << "line " << number;
    } else if (std::regex_match(line, open)) {
      ASSERT_EQ(tabs, depth) << "line " << number;
      ++depth;
    } else if (line.find(L'<') != std::wstring::npos) {
      // A line holding '<' in none of the four forms, such as two elements on one line.
      FAIL() << "line " << number << " is no element: " << CPCommon::WideToUtf8(line);
    }
    // Any other line continues a value that holds a line break.
  }
  // Every opening tag must be closed before the root end tag.
  EXPECT_EQ(depth, 0);
}

// Class ids count up from 0 in order of first appearance with no gaps, except
// those that collections of primitive values take without showing them; object
// ids count up from _0; a reference names a tracked class already seen.
void ExpectNumbering(const std::wstring& text, int hiddenIds = 0) {
  int nextClass = 0;
  int nextObject = 0;
  std::set<int> trackedClasses;
  int hidden = 0;
  for (const StartTag& tag : StartTags(text)) {
    const std::wstring classId = AttributeOf(tag.attributes, L"class_id");
    const std::wstring reference = AttributeOf(tag.attributes, L"class_id_reference");
    const std::wstring object = AttributeOf(tag.attributes, L"object_id");
    if (!classId.empty()) {
      int id = std::stoi(classId);
      // Up to hiddenIds gaps are absorbed. If nextClass is 5 and a tag shows 6 with one hidden id
      // allowed, nextClass becomes 6, hidden becomes 1, and the check passes.
      while (id > nextClass && hidden < hiddenIds) {
        ++nextClass;
        ++hidden;
      }
      ASSERT_EQ(id, nextClass) << CPCommon::WideToUtf8(tag.name);
      ++nextClass;
      EXPECT_FALSE(AttributeOf(tag.attributes, L"version").empty());
      const std::wstring tracking = AttributeOf(tag.attributes, L"tracking_level");
      // Only px elements may be tracked (level 1); every other class must have level 0.
      EXPECT_EQ(tracking, tag.name == L"px" ? L"1" : L"0") << CPCommon::WideToUtf8(tag.name);
      if (tracking == L"1") trackedClasses.insert(id);
    }
    if (!reference.empty()) {
      // A reference must name a tracked class whose defining tag came earlier in document order.
      EXPECT_TRUE(trackedClasses.count(std::stoi(reference))) << "reference " << CPCommon::WideToUtf8(reference);
    }
    // Every px, whether it defines or references its class, must carry the next object id. A px
    // written as a back reference or with class_id -1 therefore fails this helper.
    if (tag.name == L"px") {
      ASSERT_EQ(object, L"_" + std::to_wstring(nextObject));
      ++nextObject;
    } else {
      EXPECT_TRUE(object.empty());
    }
  }
  // Every allowed hidden id must actually have been used.
  EXPECT_EQ(hidden, hiddenIds);
}

int Count(const std::wstring& text, const std::wstring& part) {
  int count = 0;
  // The search restarts one past each hit, so overlapping occurrences are all counted.
  for (auto at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The exact first three lines of every archive text. ExpectTabIndented skips exactly these.
constexpr wchar_t kHeader[] =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
    L"<!DOCTYPE boost_serialization>\n"
    L"<boost_serialization signature=\"serialization::archive\" version=\"5\">\n";

TEST(DocumentWriterTest, MatchesHandWrittenArchives) {
  const DocumentWriter writer;
  const SampleDocument document = GoldenDocument();
  // Default options and the first project, index 0, must reproduce the hand-written files exactly.
  ExpectSameText(Golden("golden_solution.xml"), writer.SolutionText(document));
  ExpectSameText(Golden("golden_project.xml"), writer.ProjectText(document, 0));
}

TEST(DocumentWriterTest, ArchivesHaveTheLibraryHeaderAndEnd) {
  const SampleDocument document = GoldenDocument();
  for (const std::wstring& text : {DocumentWriter().SolutionText(document), DocumentWriter().ProjectText(document, 0)}) {
    EXPECT_TRUE(text.starts_with(kHeader));
    // The root end tag follows a line that ends in '>', and the text ends with a newline.
    EXPECT_TRUE(text.ends_with(L">\n</boost_serialization>\n"));
    ExpectTabIndented(text);
  }
}

TEST(DocumentWriterTest, EntriesAreUtf16LittleEndianWithoutByteOrderMark) {
  SampleDocument document = GoldenDocument();
  // Outside the BMP a character takes a surrogate pair.
  document.projects[0].name = L"Zo\u00EB \u65E5 \U0001F600";
  const std::vector<Entry> entries = DocumentWriter().Entries(document);
  const Entry* solution = Find(entries, L"Solution.xml");
  ASSERT_NE(solution, nullptr);
  const std::string& bytes = solution->bytes;
  ASSERT_GE(bytes.size(), 4u);
  // '<' and '?' each followed by a zero byte is UTF-16LE text that begins directly with the XML
  // declaration, with no byte order mark in front.
  EXPECT_EQ(bytes.substr(0, 4), std::string("<\0?\0", 4));
  EXPECT_EQ(bytes.size() % 2, 0u);
  // The project name's characters as UTF-16LE code units, low byte first, with the character
  // outside the BMP as its two surrogate units.
  const std::string name("Z\0o\0\xEB\0 \0\xE5\x65 \0\x3D\xD8\x00\xDE", 16);
  EXPECT_NE(bytes.find(name), std::string::npos);
  // Decoding the whole entry must give back exactly the solution text.
  EXPECT_EQ(CPCommon::Utf16LeToWide(bytes), DocumentWriter().SolutionText(document));
}

TEST(DocumentWriterTest, EntryNamesAndContents) {
  const SampleDocument document = GoldenDocument();
  const std::vector<Entry> entries = DocumentWriter().Entries(document);
  std::vector<std::wstring> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  // The solution comes first, then the project entry named by its GUID, then notes under notes/
  // named by task id, then attachment contents under cp_files/ named by fileId.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Solution.xml", L"{11111111-2222-3333-4444-555555555555}.xml",
                                              L"notes/{22222222-0000-0000-0000-000000000001}",
                                              L"cp_files/{55555555-0000-0000-0000-000000000001}.txt"}));
  // At the default document version, notes are stored as raw RTF bytes in their own entry.
  EXPECT_EQ(entries[2].bytes, "{\\rtf1 Hello\\par}");
  EXPECT_EQ(entries[3].bytes, "hello");
}

TEST(DocumentWriterTest, GeneratedDocumentsNumberClassesAndObjectsInOrder) {
  GeneratorOptions options;
  options.projects = 2;
  options.tasksPerProject = 3;
  options.subtasksPerTask = 2;
  options.depth = 2;
  options.alarmsPerTask = 5;
  const SampleDocument document = MakeSampleDocument(options);
  const DocumentWriter writer;
  const std::wstring solution = writer.SolutionText(document);
  ExpectTabIndented(solution);
  ExpectNumbering(solution);
  for (std::size_t i = 0; i < document.projects.size(); ++i) {
    SCOPED_TRACE(i);
    const std::wstring project = writer.ProjectText(document, i);
    ExpectTabIndented(project);
    ExpectNumbering(project);
    // The project and its 3 * (1 + 2 + 4) tasks, each an object of its own.
    EXPECT_EQ(Count(project, L"<px "), 22);
    EXPECT_EQ(Count(project, L"<px class_id_reference=\""), 20);
    // Class attributes stand on the first element of each type only.
    EXPECT_EQ(Count(project, L"<alarm_type>"), 21 * 5);
    EXPECT_EQ(Count(project, L"<alarm_subscribers class_id="), 1);
    EXPECT_EQ(Count(project, L"<manual_subscribers class_id="), 1);
    EXPECT_EQ(Count(project, L"<name class_id="), 1);
    EXPECT_EQ(Count(project, L"<context class_id="), 4);
    EXPECT_EQ(Count(project, L"<px class_id=\""), 2);
  }
}

TEST(DocumentWriterTest, PrimitiveCollectionTakesAHiddenClassId) {
  SampleDocument document = GoldenDocument();
  // A second tag gives the tags collection two elements, so its primitive collection appears
  // twice.
  document.tags.push_back({testing::G(0x66666666, 2), L"Second", L"", {}});
  const std::wstring text = DocumentWriter().SolutionText(document);
  ExpectNumbering(text, /*hiddenIds=*/1);
  EXPECT_EQ(Count(text, L"<image>"), 2);
  EXPECT_EQ(Count(text, L"<image "), 0);
  // The 200 in the golden tag's {1, 200} is written as -56, the value of that byte read as signed.
  EXPECT_NE(text.find(L"<item>-56</item>"), std::wstring::npos);
  EXPECT_NE(text.find(L"<filters class_id=\"13\""), std::wstring::npos);
}

TEST(DocumentWriterTest, CraftedPointersAreWrittenAsTheLibraryWritesThem) {
  SampleDocument document = GoldenDocument();
  Task& parent = document.projects[0].subtasks[0];
  Task cycle;
  // Object _0 is the project and _1 the first task, so this child points back at its parent.
  cycle.objectReference = 1;  // the parent task itself
  // A back reference writes nothing of the task, so these notes must not reach the text or any
  // entry.
  cycle.notes = "never written";
  Task empty;
  // A null pointer is written as class_id -1 with an empty body.
  empty.nullPointer = true;
  parent.subtasks.push_back(cycle);
  parent.subtasks.push_back(empty);
  Task after;
  after.id = testing::G(0x22222222, 9);
  parent.subtasks.push_back(after);

  const std::wstring text = DocumentWriter().ProjectText(document, 0);
  ExpectTabIndented(text);
  EXPECT_NE(text.find(L"\t<px class_id_reference=\"12\" object_reference=\"_1\"></px>\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"\t<px class_id=\"-1\"></px>\n"), std::wstring::npos);
  // Neither takes an object id: the next task is object _3.
  EXPECT_NE(text.find(L"<px class_id_reference=\"12\" object_id=\"_3\">"), std::wstring::npos);
  // Still the 4 golden entries: none of the three added tasks adds one.
  EXPECT_EQ(DocumentWriter().Entries(document).size(), 4u);
}

TEST(DocumentWriterTest, OlderClassVersionsLeaveOutLaterElements) {
  // Each case lowers one or more class versions, expects an element of that version and the
  // absence of an element added in a later one.
  struct Case {
    const char* label;
    void (*change)(ClassVersions&);
    bool inProject;
    std::wstring present;
    std::wstring absent;
  };
  const Case cases[] = {
      {"solution 1", [](ClassVersions& v) { v.solution = 1; }, false, L"<solution class_id=\"0\" tracking_level=\"0\" version=\"1\">", L"<version>"},
      {"solution 2", [](ClassVersions& v) { v.solution = 2; }, false, L"<version>3</version>", L"<address_book"},
      {"task 3", [](ClassVersions& v) { v.task = 3; v.project = 3; }, true, L"<thoughtpad class_id=", L"<thoghtpads"},
      {"task 1", [](ClassVersions& v) { v.task = 1; v.project = 1; }, true, L"version=\"1\" object_id=\"_0\"", L"<properties"},
      {"task context 1", [](ClassVersions& v) { v.taskContext = 1; }, true, L"<calc_task_effort>", L"show_start_time_on_tree"},
      {"alarm 1", [](ClassVersions& v) { v.alarm = 1; }, true, L"<modify_time>", L"<alarm_type>"},
      {"project private 1", [](ClassVersions& v) { v.projectPrivate = 1; }, true, L"<hint_question>", L"<hidden_ctx"},
      {"project context 1", [](ClassVersions& v) { v.projectContext = 1; }, true, L"<tax class_id", L"<rtf_notes"},
      {"thoughtpad 1", [](ClassVersions& v) { v.thoughtpad = 1; }, true, L"<bk_color>", L"<zoom"},
  };
  const SampleDocument document = GoldenDocument();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteOptions options;
    // The lambdas capture nothing, so they convert to the function pointer the Case field holds.
    c.change(options.versions);
    const DocumentWriter writer(options);
    const std::wstring text = c.inProject ? writer.ProjectText(document, 0) : writer.SolutionText(document);
    EXPECT_NE(text.find(c.present), std::wstring::npos);
    EXPECT_EQ(text.find(c.absent), std::wstring::npos);
    ExpectTabIndented(text);
  }
}

TEST(DocumentWriterTest, StackVersionsFollowTheFromVersionRule) {
  // A default document with only one multiview section holding one stack, so the stack's class id
  // and fields are easy to find.
  SampleDocument document;
  Section section;
  section.stacks.push_back({});
  section.stacks[0].created_time = 5;
  document.multiview_sections.push_back(section);
  for (unsigned int version : {0u, 1u, 2u}) {
    SCOPED_TRACE(version);
    WriteOptions options;
    options.versions.stack = version;
    const std::wstring text = DocumentWriter(options).SolutionText(document);
    EXPECT_NE(text.find(L"<second class_id=\"15\" tracking_level=\"0\" version=\"" + std::to_wstring(version) + L"\">"),
              std::wstring::npos);
    // created_time is written only from stack version 1, and expanded only from version 2.
    EXPECT_EQ(text.find(L"<created_time>5</created_time>") != std::wstring::npos, version >= 1);
    EXPECT_EQ(text.find(L"<expanded>1</expanded>") != std::wstring::npos, version >= 2);
    // The section's number element must precede the projects collection.
    EXPECT_LT(text.find(L"<number>1</number>"), text.find(L"<projects "));
  }
}

TEST(DocumentWriterTest, NotesRulesByDocumentVersion) {
  SampleDocument document = GoldenDocument();
  Task& parent = document.projects[0].subtasks[0];
  const std::wstring parentNotes = NotesEntryName(parent.id);
  const std::wstring childNotes = NotesEntryName(parent.subtasks[0].id);
  {
    SCOPED_TRACE("version 2 keeps notes in entries");
    document.version = 2;
    const std::vector<Entry> entries = DocumentWriter().Entries(document);
    ASSERT_NE(Find(entries, parentNotes), nullptr);
    EXPECT_EQ(Find(entries, parentNotes)->bytes, parent.notes);
    // The child has no notes and gets no entry.
    EXPECT_EQ(Find(entries, childNotes), nullptr);
  }
  {
    SCOPED_TRACE("version 1 keeps them compressed in the archive");
    document.version = 1;
    const DocumentWriter writer;
    EXPECT_EQ(Find(writer.Entries(document), parentNotes), nullptr);
    const std::wstring text = writer.ProjectText(document, 0);
    std::wsmatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::wregex(L"<notes>\\s*<first>([^<]*)</first>")));
    // In version 1 the notes sit base64-encoded and compressed in the archive's first element, and
    // Inflate must recover the original RTF.
    EXPECT_EQ(Inflate(CPCommon::WideToUtf8(match[1].str())), parent.notes);
    EXPECT_EQ(Count(text, L"empty_notes"), 0);
  }
  {
    SCOPED_TRACE("a solution of class version 1 is an old document whatever its version says");
    document.version = 3;
    WriteOptions options;
    options.versions.solution = 1;
    // A solution of class version 1 makes the document old, which overrides version 3.
    EXPECT_FALSE(DocumentWriter(options).NotesInEntries(document));
  }
  {
    SCOPED_TRACE("overrides: archive text without entry, empty entry");
    document.version = 3;
    parent.archivedNotes = "kept in the archive";
    // archivedNotes puts this text in the archive, and writeNotesEntry false suppresses the
    // parent's entry.
    parent.writeNotesEntry = false;
    // An empty archivedNotes still gives the child an entry, with empty bytes.
    parent.subtasks[0].archivedNotes = "";
    const DocumentWriter writer;
    const std::vector<Entry> entries = writer.Entries(document);
    EXPECT_EQ(Find(entries, parentNotes), nullptr);
    ASSERT_NE(Find(entries, childNotes), nullptr);
    EXPECT_EQ(Find(entries, childNotes)->bytes, "");
    EXPECT_NE(writer.ProjectText(document, 0).find(L"<first>kept in the archive</first>"), std::wstring::npos);
  }
}

TEST(DocumentWriterTest, ValuesAreWrittenAsTheArchiveLibraryDoes) {
  struct Case {
    float tax;
    std::wstring text;
  };
  // Each expected text is the shortest decimal that reads back as that float. For example,
  // 1234567.9f is stored as 1234567.875 yet written 1234567.9, and 0.0f is written without a
  // decimal point.
  const Case cases[] = {{12.5f, L"12.5"}, {0.1f, L"0.1"}, {0.0f, L"0"}, {-3.25f, L"-3.25"},
                        {1234567.9f, L"1234567.9"}, {1.0f / 3, L"0.33333334"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(CPCommon::WideToUtf8(c.text));
    SampleDocument document = GoldenDocument();
    document.projects[0].tax = c.tax;
    const std::wstring text = DocumentWriter().ProjectText(document, 0);
    EXPECT_NE(text.find(L"<tax>" + c.text + L"</tax>"), std::wstring::npos);
  }
  SampleDocument document = GoldenDocument();
  document.projects[0].description = L"a<b>&\"c\"'d'\r\ne";
  document.projects[0].rtf_notes = std::string("caf\xE9", 4);
  const std::wstring text = DocumentWriter().ProjectText(document, 0);
  // All five XML special characters become entities, while \r\n stays as it is.
  EXPECT_NE(text.find(L"<description>a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;\r\ne</description>"), std::wstring::npos);
  // The byte 0xE9 of rtf_notes appears as the character U+00E9.
  EXPECT_NE(text.find(L"<first>caf\u00E9</first>"), std::wstring::npos);
}

TEST(DocumentWriterTest, BreakageOptions) {
  const SampleDocument document = GoldenDocument();
  const std::wstring project = ProjectEntryName(document.projects[0].id);
  const std::vector<Entry> intact = DocumentWriter().Entries(document);
  WriteOptions options;
  options.dropEntries = {L"cp_files/{55555555-0000-0000-0000-000000000001}.txt"};
  options.unclosedEntries = {project};
  // 101 is odd, so truncation cuts the solution entry in the middle of a UTF-16 code unit.
  options.truncateEntries = {{L"Solution.xml", 101}};
  options.replaceEntries = {{L"notes/{22222222-0000-0000-0000-000000000001}", "other"}, {L"extra", "x"}};
  const std::vector<Entry> broken = DocumentWriter(options).Entries(document);
  // The 4 intact entries, minus the dropped file, plus the added extra entry.
  ASSERT_EQ(broken.size(), 4u);
  EXPECT_EQ(Find(broken, options.dropEntries[0]), nullptr);
  EXPECT_EQ(Find(broken, L"Solution.xml")->bytes, Find(intact, L"Solution.xml")->bytes.substr(0, 101));
  const std::string& unclosed = Find(broken, project)->bytes;
  // An unclosed entry lacks exactly the UTF-16LE root end tag and its newline.
  EXPECT_EQ(unclosed + CPCommon::WideToUtf16Le(L"</boost_serialization>\n"), Find(intact, project)->bytes);
  EXPECT_EQ(Find(broken, L"notes/{22222222-0000-0000-0000-000000000001}")->bytes, "other");
  EXPECT_EQ(Find(broken, L"extra")->bytes, "x");
}

class WrittenDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs apart, and remove_all first clears
    // leftovers from an earlier run.
    folder_ = std::filesystem::temp_directory_path() /
              ("sample_documents_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(WrittenDocumentTest, ContainerHoldsEveryEntryAndIsReplacedWhenWrittenAgain) {
  const std::filesystem::path path = folder_ / "golden.plr";
  SampleDocument document = GoldenDocument();
  // The second Write must replace the whole container, so the attachment entry from this first
  // write must disappear.
  DocumentWriter().Write(path, document);
  document.projects[0].subtasks[0].attachments.clear();
  const std::vector<Entry> expected = DocumentWriter().Entries(document);
  DocumentWriter().Write(path, document);

  StorageLib::Storage storage(path);
  std::list<std::wstring> names;
  storage.List(names);
  // An equal count shows that the cp_files entry from the first write is gone.
  ASSERT_EQ(names.size(), expected.size());
  for (const Entry& entry : expected) {
    SCOPED_TRACE(CPCommon::WideToUtf8(entry.name));
    std::vector<char> bytes;
    storage.ReadFile(entry.name, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), entry.bytes);
  }
}

// How many times a file named name was put in place in folder (created there, or
// renamed into it as a rewritten archive is) while work ran; -1 when it cannot be
// watched.
int PlacementsOf(const std::filesystem::path& folder, const std::string& name, const std::function<void()>& work) {
  // Non-blocking mode lets the read loop below end with -1 once the queued events are drained,
  // instead of waiting.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  if (inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    close(watch);
    return -1;
  }
  work();
  int placements = 0;
  // The buffer is aligned so that each record can be read through an inotify_event pointer.
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t length; (length = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // After a queue overflow, events were lost, so the count becomes -1 and stays there.
      if (event->mask & IN_Q_OVERFLOW) placements = -1;
      if (placements >= 0 && event->len > 0 && name == event->name) ++placements;
      // Each record is the fixed header followed by len bytes of name and padding.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  return placements;
}

// A document of many entries is one rewrite of its container, not one per entry:
// the rewrites of the whole archive made the writing time grow with the square of
// the entries.
TEST_F(WrittenDocumentTest, ADocumentOfManyEntriesIsWrittenInOneRewrite) {
  GeneratorOptions options;
  // 60 tasks with no subtasks give more than 60 entries, enough for a per-entry rewrite to show as
  // many placements.
  options.tasksPerProject = 60;
  options.depth = 0;
  const SampleDocument document = MakeSampleDocument(options);
  const std::vector<Entry> entries = DocumentWriter().Entries(document);
  ASSERT_GT(entries.size(), 60u);
  const std::filesystem::path path = folder_ / "many.plr";
  for (int time = 0; time < 2; ++time) {  // a new file, then one that is replaced
    SCOPED_TRACE(time);
    // Exactly one placement, a creation or a single rename, for both a new file and a replaced
    // one.
    EXPECT_EQ(PlacementsOf(folder_, "many.plr", [&] { DocumentWriter().Write(path, document); }), 1);
  }
  StorageLib::Storage storage(path);
  std::list<std::wstring> names;
  storage.List(names);
  EXPECT_EQ(names.size(), entries.size());
}

TEST_F(WrittenDocumentTest, CommandLineProgram) {
  const std::filesystem::path program = std::filesystem::path(CP_BINARY_DIR) / "bin" / "cp-sample-document";
  const std::filesystem::path path = folder_ / "cli.plr";
  const std::string command = program.string() + " --projects 2 --tasks 1 --depth 0 --alarms 4 --offsets 1,2 --now 1000 " +
                              path.string() + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  StorageLib::Storage storage(path);
  std::vector<char> bytes;
  storage.ReadFile(L"Solution.xml", bytes);
  const std::wstring solution = CPCommon::Utf16LeToWide(bytes.data(), bytes.size());
  // With one task per project at depth 0, the first guid found is a project's, and that project's
  // archive entry is named by it.
  EXPECT_EQ(Count(solution, L"<guid>"), 2 + 3 + 1 + 2);  // projects, subscribers, group, its members
  std::wsmatch match;
  ASSERT_TRUE(std::regex_search(solution, match, std::wregex(L"<guid>(\\{[^<]*\\})</guid>")));
  storage.ReadFile(match[1].str() + L".xml", bytes);
  const std::wstring project = CPCommon::Utf16LeToWide(bytes.data(), bytes.size());
  for (const wchar_t* expected : {L"<alarm_type>0</alarm_type>", L"<alarm_type>1</alarm_type>",
                                  L"<alarm_type>2</alarm_type>", L"<alarm_type>3</alarm_type>",
                                  L"<alarm_time>1060</alarm_time>", L"<alarm_time>1120</alarm_time>"}) {
    EXPECT_NE(project.find(expected), std::wstring::npos) << CPCommon::WideToUtf8(expected);
  }

  // Covers no arguments, an option without a value, a non-numeric value, an unknown option and two
  // output paths. Each must exit normally with status 2.
  for (const std::string bad : {"", "--projects", "--projects x out.plr", "--bogus 1 out.plr", "a.plr b.plr"}) {
    SCOPED_TRACE(bad);
    const int status = std::system((program.string() + " " + bad + " 2>/dev/null").c_str());
    // On POSIX std::system returns a wait status, so WIFEXITED rules out a run ended by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
}

TEST(SampleGeneratorTest, SameOptionsGiveTheSameDocument) {
  GeneratorOptions options;
  options.now = 1700000000;
  const DocumentWriter writer;
  const std::vector<Entry> first = writer.Entries(MakeSampleDocument(options));
  const std::vector<Entry> second = writer.Entries(MakeSampleDocument(options));
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].name, second[i].name);
    EXPECT_EQ(first[i].bytes, second[i].bytes);
  }
  options.seed = 2;
  // Entry 1 is the project entry named by the project GUID, so a different seed must change the
  // GUIDs.
  EXPECT_NE(writer.Entries(MakeSampleDocument(options))[1].name, first[1].name);
}

TEST(SampleGeneratorTest, AlarmsCoverEveryKindAndRecipientForm) {
  GeneratorOptions options;
  options.tasksPerProject = 1;
  options.depth = 0;
  options.alarmsPerTask = 12;
  const SampleDocument document = MakeSampleDocument(options);
  const std::vector<Alarm>& alarms = document.projects[0].subtasks[0].alarms;
  std::set<std::int32_t> kinds;
  int manual = 0, subscribers = 0, groups = 0;
  // The generator must create at least one group, and an alarm addressed to exactly that group
  // counts as a group alarm.
  const Guid group = document.address_book.group_list[0].id;
  for (const Alarm& alarm : alarms) {
    kinds.insert(alarm.alarm_type);
    if (alarm.subscriber_type == kSubscriberTypeManual) {
      // Only alarms with a non-empty recipient list are counted, for each form.
      manual += !alarm.manual_subscribers.empty();
    } else if (alarm.alarm_subscribers == std::vector<Guid>{group}) {
      ++groups;
    } else {
      subscribers += !alarm.alarm_subscribers.empty();
    }
  }
  EXPECT_EQ(kinds, (std::set<std::int32_t>{0, 1, 2, 3}));
  // Twelve alarms must cover the 4 kinds and split 4 / 4 / 4 across manual recipients,
  // address-book subscribers and the group.
  EXPECT_EQ(manual, 4);
  EXPECT_EQ(subscribers, 4);
  EXPECT_EQ(groups, 4);
}

TEST(NotesEncoderTest, Base64AndCompressedForm) {
  EXPECT_EQ(CPCommon::EncodeBase64(""), "");
  EXPECT_EQ(CPCommon::EncodeBase64("a"), "YQ==");
  EXPECT_EQ(CPCommon::EncodeBase64("ab"), "YWI=");
  EXPECT_EQ(CPCommon::EncodeBase64("hello"), "aGVsbG8=");
  EXPECT_EQ(CPCommon::EncodeBase64(std::string("\xFF\xFE\x00", 3)), "//4A");
  const std::string notes = "{\\rtf1\\ansi Notes\\par\r\n}";  // 24 bytes
  const std::string stored = EncodeCompressedNotes(notes);
  // Four base64 characters encode 3 bytes, so this checks the first three bytes of the
  // little-endian length 24 (0x18, 0, 0).
  EXPECT_EQ(stored.substr(0, 4), CPCommon::EncodeBase64(std::string("\x18\x00\x00\x00", 4)).substr(0, 4));
  EXPECT_EQ(Inflate(stored), notes);
}

}  // namespace
}  // namespace CorvantiPellora::SampleDocuments
