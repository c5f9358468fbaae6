/*
 * Tests reading and writing whole document entries through ReadDocumentEntry and
 * WriteDocumentEntry. The cases cover trees of shared pointers, the header and element checks,
 * collection counts, cleanup after failed reads, nesting depth and the UTF-8 stream buffer. Most
 * cases take a good document, change one piece of its text with ReplaceFirst and compare the error
 * text ReadErrorUtf8 gives back, where an empty string means the read succeeded. Documents are
 * written as UTF-8 and turned into entries with EntryFromUtf8. The truncation test builds entries
 * directly as UTF-16LE bytes.
 */
#include "corelib/document_archive.h"

#include <atomic>
#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/serialization/shared_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/record_types.h"
#include "corelib/task_alarm.h"
#include "corelib/task_private_context.h"
#include "corelib/tests/test_support.h"

namespace CorvantiPellora::CPCoreLib {
namespace {

using testing::EntryFromUtf8;
using testing::ReadErrorUtf8;
using testing::ReadFixtureText;
using testing::ReplaceFirst;

// The exact header the writer emits, as WrittenTreeReadsBack checks. Library version 5 is also the
// newest one the reader accepts.
constexpr const char* kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
    "<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"5\">\n";
constexpr const char* kTrailer = "</boost_serialization>\n";

// Wraps one root element in the header and trailer. The text check wants exactly one root element
// before the closing tag.
std::string Document(const std::string& body) { return kHeader + body + kTrailer; }

// One copy of text for each occurrence of tag, with insert just before that one.
std::vector<std::string> WithTextBeforeEach(const std::string& text, const std::string& tag, const std::string& insert) {
  std::vector<std::string> copies;
  // The search resumes after the tag just found, so each occurrence gives exactly one copy. For
  // "a</px>b</px>" and the tag "</px>", the result is two texts, with insert placed before the
  // first tag and before the second.
  for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + tag.size())) {
    copies.push_back(text.substr(0, at) + insert + text.substr(at));
  }
  return copies;
}

// A node of a tree held through shared pointers, as the keepers hold tasks.
struct Node {
  std::wstring name;
  std::list<boost::shared_ptr<Node>> children;

  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    archive& boost::serialization::make_nvp("name", name);
    archive& boost::serialization::make_nvp("children", children);
  }
};

// Root "tree": shared pointer (class 0), Node (class 1, object _0), list (class 2).
std::string Tree(const std::string& children) {
  // Only the first element of each class carries class_id, tracking_level and version. The root
  // takes object id _0, which is first in sequence, so the children's new objects must be _1 and
  // _2.
  return Document(
      "<tree class_id=\"0\" tracking_level=\"0\" version=\"1\">\n"
      "\t<px class_id=\"1\" tracking_level=\"1\" version=\"0\" object_id=\"_0\">\n"
      "\t\t<name>root</name>\n"
      "\t\t<children class_id=\"2\" tracking_level=\"0\" version=\"0\">\n" +
      children +
      "\t\t</children>\n"
      "\t</px>\n"
      "</tree>\n");
}

std::string Child(const std::string& pxAttributes, const std::string& name) {
  // Each child has an empty list with count 0, so no item elements have to match it. Its children
  // element has no class attributes because class 2 was already declared above.
  return "\t\t\t<item>\n\t\t\t\t<px " + pxAttributes + ">\n\t\t\t\t\t<name>" + name +
         "</name>\n\t\t\t\t\t<children>\n\t\t\t\t\t\t<count>0</count>\n"
         "\t\t\t\t\t\t<item_version>1</item_version>\n\t\t\t\t\t</children>\n\t\t\t\t</px>\n\t\t\t</item>\n";
}

std::string TwoChildren(const std::string& first, const std::string& second) {
  // The count of 2 must equal the two item elements, or the text check refuses the document.
  return "\t\t\t<count>2</count>\n\t\t\t<item_version>1</item_version>\n" + Child(first, "a") + Child(second, "b");
}

TEST(DocumentArchiveTest, ReadsATreeOfSharedPointers) {
  boost::shared_ptr<Node> root;
  // Object ids follow the reading order: root _0, then a _1, then b _2.
  ReadDocumentEntry(EntryFromUtf8(Tree(TwoChildren(R"(class_id_reference="1" object_id="_1")",
                                                   R"(class_id_reference="1" object_id="_2")"))),
                    "tree", root);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, L"root");
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children.front()->name, L"a");
  EXPECT_EQ(root->children.back()->name, L"b");
}

TEST(DocumentArchiveTest, WrittenTreeReadsBack) {
  auto root = boost::make_shared<Node>();
  root->name = L"r";
  root->children.push_back(boost::make_shared<Node>());
  root->children.back()->children.push_back(boost::make_shared<Node>());
  root->children.back()->children.back()->name = L"leaf";
  const std::vector<char> entry = WriteDocumentEntry(root, "tree");
  const std::wstring text = DocumentEntryText(entry);
  EXPECT_EQ(text.rfind(CPCommon::Utf8ToWide(kHeader), 0), 0u);
  // 23 is the length of "</boost_serialization>" plus its newline. This checks that the entry ends
  // with the trailer and nothing follows it.
  EXPECT_EQ(text.substr(text.size() - 23), L"</boost_serialization>\n");
  boost::shared_ptr<Node> back;
  ReadDocumentEntry(entry, "tree", back);
  EXPECT_EQ(back->children.front()->children.front()->name, L"leaf");
}

// Pointer elements that the library would follow into memory of another object or
// type, or past its class table.
TEST(DocumentArchiveTest, RefusesPointersThatDoNotFitTheReader) {
  // Only the two children's attributes change, and the root keeps class 1 and object _0. Referring
  // to _0, or declaring _0 again, points back at the root while it is still being read. _7 leaves
  // a gap in the sequence. Class 2 is the list type, not Node. Class 40 lies past the three
  // classes declared. Class -1 stands for an empty pointer.
  const struct {
    const char* what;
    std::string first;
    std::string second;
    std::string error;
  } cases[] = {
      {"reference to an object read before", R"(class_id_reference="1" object_id="_1")",
       R"(class_id_reference="1" object_id_reference="_0")", "input stream error-unexpected object id"},
      {"object id of an earlier object", R"(class_id_reference="1" object_id="_1")",
       R"(class_id_reference="1" object_id="_0")", "input stream error-unexpected object id"},
      {"object id skipping ahead", R"(class_id_reference="1" object_id="_1")", R"(class_id_reference="1" object_id="_7")",
       "input stream error-unexpected object id"},
      {"class id of another type", R"(class_id_reference="2" object_id="_1")", R"(class_id_reference="1" object_id="_2")",
       "unregistered class - pointer class id"},
      {"class id past the table", R"(class_id="40" tracking_level="1" version="0" object_id="_1")",
       R"(class_id_reference="40" object_id="_2")", "unregistered class - pointer class id"},
      {"empty pointer", R"(class_id="-1")", R"(class_id_reference="1" object_id="_2")", "input stream error-empty pointer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(ReadErrorUtf8<boost::shared_ptr<Node>>(Tree(TwoChildren(c.first, c.second)), "tree"), c.error);
  }
}

// A tree node held through shared pointers of kind Pointer that counts its
// allocations and live objects, and can be made to fail its construction.
template <template <class> class Pointer>
struct CountedNode {
  // These counts are static per instantiation, so the boost and std pointer kinds keep separate
  // numbers.
  static inline int allocated = 0;
  static inline int live = 0;
  static inline int constructionsBeforeFailure = -1;  // negative: never fails

  std::wstring name;
  std::list<Pointer<CountedNode>> children;

  CountedNode() {
    // The check comes before ++live, so a construction that throws adds nothing to live. With the
    // value 2, the root and child a are built and child b's construction throws.
    if (constructionsBeforeFailure == 0) throw std::runtime_error("construction failed");
    if (constructionsBeforeFailure > 0) --constructionsBeforeFailure;
    ++live;
  }
  CountedNode(const CountedNode&) = delete;
  CountedNode& operator=(const CountedNode&) = delete;
  ~CountedNode() { --live; }

  // allocated rises and falls only through this class's operator new and delete. Memory that a
  // failed read never gives back leaves it above zero.
  static void* operator new(std::size_t size) {
    void* memory = ::operator new(size);
    ++allocated;
    return memory;
  }
  static void operator delete(void* memory) {
    --allocated;
    ::operator delete(memory);
  }

  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    archive& boost::serialization::make_nvp("name", name);
    archive& boost::serialization::make_nvp("children", children);
  }
};

// Reads that fail partway through a tree, after the root and a child are whole:
// nothing read so far may stay allocated, whichever shared pointer holds it.
template <template <class> class Pointer>
void ExpectFailedTreeReadsFreeEverything() {
  using Counted = CountedNode<Pointer>;
  const std::string good = R"(class_id_reference="1" object_id="_2")";
  const std::string whole = Tree(TwoChildren(R"(class_id_reference="1" object_id="_1")", good));
  {
    // The counts see what a read keeps.
    Pointer<Counted> root;
    ReadDocumentEntry(EntryFromUtf8(whole), "tree", root);
    // The three nodes are root, a and b. Leaving the block releases root and, through it, both
    // children. That brings both counts back to zero before the failing cases expect zero.
    EXPECT_EQ(Counted::live, 3);
    EXPECT_EQ(Counted::allocated, 3);
  }
  // "later child misread" renames b's name element. The two construction cases use the values 2
  // and 0, traced above.
  const struct {
    const char* what;
    std::string text;
    int constructionsBeforeFailure;
    std::string error;
  } cases[] = {
      {"later child misread", ReplaceFirst(whole, "<name>b</name>", "<title>b</title>"), -1,
       "XML start/end tag mismatch - name"},
      {"later child's object id wrong", Tree(TwoChildren(R"(class_id_reference="1" object_id="_1")",
                                                         R"(class_id_reference="1" object_id="_7")")),
       -1, "input stream error-unexpected object id"},
      {"later child's construction fails", whole, 2, "construction failed"},
      {"root's construction fails", whole, 0, "construction failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Counted::constructionsBeforeFailure = c.constructionsBeforeFailure;
    EXPECT_EQ(ReadErrorUtf8<Pointer<Counted>>(c.text, "tree"), c.error);
    // Reset after each case, so the next read cannot fail on the counter left by this one.
    Counted::constructionsBeforeFailure = -1;
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(Counted::allocated, 0);
  }
  // The end tag of a pointer element is read after its object is whole and before
  // the shared pointer holds it: the child's, then the root's.
  const std::vector<std::string> stray = WithTextBeforeEach(whole, "</px>", "x");
  ASSERT_EQ(stray.size(), 3u);
  for (std::size_t i = 0; i < stray.size(); ++i) {
    SCOPED_TRACE("text before </px> number " + std::to_string(i));
    // A character where only the px end tag may follow is a read error. The object under that
    // element is already built at that point, so the counts show whether it was freed.
    EXPECT_EQ(ReadErrorUtf8<Pointer<Counted>>(stray[i], "tree"), "input stream error");
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(Counted::allocated, 0);
  }
}

TEST(DocumentArchiveTest, FailedReadsFreeWhatTheyAllocated) {
  {
    SCOPED_TRACE("boost::shared_ptr");
    ExpectFailedTreeReadsFreeEverything<boost::shared_ptr>();
  }
  {
    SCOPED_TRACE("std::shared_ptr");
    ExpectFailedTreeReadsFreeEverything<std::shared_ptr>();
  }
}

TEST(DocumentArchiveTest, RefusesOldSharedPointerForm) {
  // Version 0 on the shared-pointer element is the old pointer form named by this test. The reader
  // refuses it with this message before any node is built.
  const std::string text = ReplaceFirst(Tree("\t\t\t<count>0</count>\n\t\t\t<item_version>1</item_version>\n"),
                                        R"(<tree class_id="0" tracking_level="0" version="1">)",
                                        R"(<tree class_id="0" tracking_level="0" version="0">)");
  EXPECT_EQ(ReadErrorUtf8<boost::shared_ptr<Node>>(text, "tree"), "class version shared_ptr");
}

TEST(DocumentArchiveTest, HeaderTable) {
  // A TaskAlarm record at class version 1, holding only the four elements stored before version 2.
  const std::string body = "<alarm class_id=\"0\" tracking_level=\"0\" version=\"1\">\n\t<name>x</name>\n"
                           "\t<alarm_time>1</alarm_time>\n\t<added_time>2</added_time>\n"
                           "\t<modify_time>3</modify_time>\n</alarm>\n";
  const std::string good = Document(body);
  // Library versions up to 5 read, so 3 passes while 6 and 18 fail. The remaining cases break the
  // closing tag, the root element or the XML declaration.
  const struct {
    const char* what;
    std::string text;
    std::string error;  // "" = reads
  } cases[] = {
      {"document as written", good, ""},
      {"library version 3", ReplaceFirst(good, "version=\"5\">", "version=\"3\">"), ""},
      {"other signature", ReplaceFirst(good, "serialization::archive", "serialization::archiv"), "invalid signature"},
      {"no signature", ReplaceFirst(good, "signature=\"serialization::archive\" ", ""), "invalid signature"},
      {"library version 6", ReplaceFirst(good, "version=\"5\">", "version=\"6\">"), "unsupported version"},
      {"library version 18", ReplaceFirst(good, "version=\"5\">", "version=\"18\">"), "unsupported version"},
      {"no closing tag", ReplaceFirst(good, "</boost_serialization>\n", ""), "unrecognized XML syntax"},
      {"closing tag misspelt", ReplaceFirst(good, "</boost_serialization>", "</boost_serialisation>"),
       "XML start/end tag mismatch - boost_serialisation"},
      {"text after the closing tag", good + "<alarm/>", "unrecognized XML syntax"},
      {"two root elements", Document(body + body), "unrecognized XML syntax"},
      {"other root element", ReplaceFirst(ReplaceFirst(good, "<alarm ", "<alarms "), "</alarm>", "</alarms>"),
       "unrecognized XML syntax"},
      {"no XML declaration", good.substr(good.find('\n') + 1), "unrecognized XML syntax"},
      {"empty entry", "", "unrecognized XML syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadErrorUtf8<TaskAlarm>(c.text, "alarm"), c.error);
  }
}

// Boost 1.74 ends the process when its archive is destroyed on a cut-off text;
// every prefix of a document must fail with an exception instead.
TEST(DocumentArchiveTest, EveryTruncationFailsWithAnException) {
  const std::string text = ReadFixtureText("task_alarms.xml");
  const std::wstring wide = CPCommon::Utf8ToWide(text);
  const std::size_t end = wide.rfind(L"</boost_serialization>");
  // Lengths step by three characters from 0 up to the start of the closing tag, so no prefix is a
  // whole document. Each one must give a non-empty error.
  for (std::size_t length = 0; length <= end; length += 3) {
    SCOPED_TRACE(length);
    // Entries hold UTF-16LE bytes, so the prefix is encoded that way rather than as UTF-8.
    const std::string bytes = CPCommon::WideToUtf16Le(wide.substr(0, length));
    EXPECT_NE(testing::ReadError<GuidKeyedList<TaskAlarm>>(std::vector<char>(bytes.begin(), bytes.end()), "alarms"),
              "");
  }
  // An odd last byte is dropped, not decoded.
  const std::string whole = CPCommon::WideToUtf16Le(wide) + "x";
  // The empty error shows that the whole document still reads with one extra byte after it.
  EXPECT_EQ(testing::ReadError<GuidKeyedList<TaskAlarm>>(std::vector<char>(whole.begin(), whole.end()), "alarms"), "");
}

TEST(DocumentArchiveTest, MalformedCountsAndNumbersFail) {
  const std::string text = ReadFixtureText("task_alarms.xml");
  // The fixture's first collection holds two alarms, so 2 is the matching count, as the one-short
  // and one-over cases confirm.
  const std::string firstCount = "<count>2</count>";
  // 4000000000 fits an unsigned 32-bit count, so it fails only against the items. 4294967296, two
  // to the 32nd power, fails as a count. 99999999999 is beyond the 32-bit range of alarm_type.
  const struct {
    const char* what;
    std::string from;
    std::string to;
    std::string error;
  } cases[] = {
      {"count of four billion", firstCount, "<count>4000000000</count>", "input stream error-count does not match the items"},
      {"count above 32 bits", firstCount, "<count>4294967296</count>", "input stream error-count"},
      {"negative count", firstCount, "<count>-1</count>", "input stream error-count"},
      {"count not a number", firstCount, "<count>two</count>", "input stream error-count"},
      {"count one short", firstCount, "<count>1</count>", "input stream error-count does not match the items"},
      {"count one over", firstCount, "<count>3</count>", "input stream error-count does not match the items"},
      {"count missing", "\t<count>2</count>\n", "", "XML start/end tag mismatch - count"},
      {"time not a number", "<alarm_time>1262344500</alarm_time>", "<alarm_time>soon</alarm_time>",
       "input stream error"},
      {"time with trailing letters", "<alarm_time>1262344500</alarm_time>", "<alarm_time>12x</alarm_time>",
       "input stream error"},
      {"signed number out of range", "<alarm_type>3</alarm_type>", "<alarm_type>99999999999</alarm_type>",
       "input stream error"},
      {"missing element", "\t\t\t<added_time>1262300001</added_time>\n", "", "XML start/end tag mismatch - added_time"},
      {"misnamed element", "<added_time>1262300001</added_time>", "<add_time>1262300001</add_time>",
       "XML start/end tag mismatch - added_time"},
      // The end tag's name is longer than the expected one; far longer, in the second.
      {"element named longer", "<added_time>1262300001</added_time>",
       "<added_time_x>1262300001</added_time_x>", "XML start/end tag mismatch - added_time"},
      {"element named far longer", "<added_time>1262300001</added_time>",
       "<added_time" + std::string(100000, 'x') + ">1262300001</added_time" + std::string(100000, 'x') + ">",
       "XML start/end tag mismatch - added_time"},
      {"mismatched end tag", "<alarm_subject>Report due</alarm_subject>", "<alarm_subject>Report due</alarm_body>",
       "XML start/end tag mismatch - alarm_body"},
      {"unfinished start tag", "<alarm_subject>", "<alarm_subject", "unrecognized XML syntax"},
      {"markup inside a text element", "<name>Send report</name>", "<name>Send <b>report</b></name>",
       "input stream error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadErrorUtf8<GuidKeyedList<TaskAlarm>>(ReplaceFirst(text, c.from, c.to), "alarms"), c.error);
  }
}

TEST(DocumentArchiveTest, BooleansAreZeroOrOne) {
  const std::string text = ReadFixtureText("task_private_context.xml");
  // Only 0 and 1 read as a bool, so each of these values must fail.
  for (const char* value : {"2", "-1", "true", ""}) {
    SCOPED_TRACE(value);
    EXPECT_NE(ReadErrorUtf8<TaskPrivateContext>(
                  ReplaceFirst(text, "<locked>1</locked>", std::string("<locked>") + value + "</locked>"), "task"),
              "");
  }
}

TEST(DocumentArchiveTest, NarrowTextIsOneBytePerCharacter) {
  const std::string text = ReadFixtureText("task_private_context.xml");
  const std::string notes = "<first>{\\rtf1 caf\\'e9} é&amp;ÿ</first>";
  TaskPrivateContext task;
  // &#128; and &#x9F; become the bytes 0x80 and 0x9F, the line break stays two bytes, and &#0;
  // gives a zero byte, five bytes in all.
  ReadDocumentEntry(EntryFromUtf8(ReplaceFirst(text, notes, "<first>&#128;&#x9F;\r\n&#0;</first>")), "task", task);
  EXPECT_EQ(task.context.notes.first, std::string("\x80\x9F\r\n\0", 5));
  // A character that no byte gives cannot have been written from bytes.
  EXPECT_EQ(ReadErrorUtf8<TaskPrivateContext>(ReplaceFirst(text, notes, "<first>€</first>"), "task"),
            "input stream error-narrow text holds a character above 0xFF");
}

TEST(DocumentArchiveTest, DeepTreeWithinTheNestingBoundReads) {
  // Three elements per level: about 330 levels of subtasks fit the bound.
  auto root = boost::make_shared<Node>();
  Node* last = root.get();
  // 320 levels of item, px and children elements make 960 nested elements, plus the outer ones,
  // which stays under the bound of 1000.
  for (int level = 0; level < 320; ++level) {
    last->children.push_back(boost::make_shared<Node>());
    last = last->children.back().get();
  }
  last->name = L"deepest";
  const std::vector<char> entry = WriteDocumentEntry(root, "tree");
  boost::shared_ptr<Node> back;
  // On a thread of its own, as the loader reads projects.
  std::thread reader([&] { ReadDocumentEntry(entry, "tree", back); });
  // Joined before the checks, so back is read only after the thread has finished filling it.
  reader.join();
  ASSERT_TRUE(back);
  const Node* node = back.get();
  while (!node->children.empty()) node = node->children.front().get();
  EXPECT_EQ(node->name, L"deepest");
}

TEST(DocumentArchiveTest, EntriesReadOnSeveralThreadsAtOnce) {
  const std::vector<char> entry = testing::FixtureEntry("task_private_context.xml");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Four threads each read the one shared entry 20 times. Each read must give the fixture's name
  // and notes number, for 80 in all.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        TaskPrivateContext task;
        ReadDocumentEntry(entry, "task", task);
        if (task.context.name.plain_text == L"Call the supplier" && task.context.notes.second == 42) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 80);
}

TEST(DocumentArchiveTest, NestingIsBounded) {
  std::string open;
  std::string close;
  // 1200 nested elements exceed the bound of 1000. The text check refuses them before the archive
  // library would recurse that deep.
  for (int i = 0; i < 1200; ++i) {
    open += "<a>";
    close += "</a>";
  }
  EXPECT_EQ(ReadErrorUtf8<TaskAlarm>(Document("<alarm>" + open + close + "</alarm>\n"), "alarm"),
            "unrecognized XML syntax");
}

// The stream buffer decodes a piece of text at a time: characters of every width,
// and lone surrogates, land on both sides of a piece's end.
TEST(DocumentArchiveTest, TheStreamBufferGivesTheEntrysTextAcrossPieces) {
  const std::string loneHigh("\x00\xD8", 2);
  const struct {
    const char* what;
    std::string unit;  // UTF-16LE
  } characters[] = {
      {"two UTF-8 bytes", std::string("\xE9\x00", 2)},
      {"three UTF-8 bytes", std::string("\xAC\x20", 2)},
      {"a pair", std::string("\x3D\xD8\x00\xDE", 4)},
      {"a lone surrogate", loneHigh},
  };
  for (const auto& c : characters) {
    // 4094 to 4097 and 8191 put the character at either side of the 4096-character marks this test
    // treats as piece ends. 0 puts it first.
    for (std::size_t at : {std::size_t{0}, std::size_t{4094}, std::size_t{4095}, std::size_t{4096},
                           std::size_t{4097}, std::size_t{8191}}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
      std::vector<char> bytes;
      for (std::size_t i = 0; i < 9000; ++i) {
        // Every unit whose index leaves the same remainder by 997 as at, plus the unit at at
        // itself, is the character under test. Every other unit is a letter from a to z. Since 997
        // shares no factor with 4096, the character lands at many offsets within the pieces.
        const std::string unit = i % 997 == at % 997 || i == at ? c.unit : std::string(1, 'a' + i % 26) + '\0';
        bytes.insert(bytes.end(), unit.begin(), unit.end());
      }
      bytes.push_back('\x41');  // an odd last byte, which the entry's text drops
      // The expected text comes from the entry's own decoding. The buffer must therefore agree
      // with it, whatever that decoding makes of a lone surrogate.
      const std::wstring expected = DocumentEntryText(bytes);
      const std::string utf8 = DocumentEntryUtf8(bytes);

      Utf8StreamBuffer whole(utf8);
      EXPECT_TRUE(std::wstring(std::istreambuf_iterator<wchar_t>(&whole), {}) == expected);

      // Positions taken while reading lead back to the same characters; the one just
      // read can be put back, also when a new piece has begun.
      Utf8StreamBuffer buffer(utf8);
      std::wistream stream(&buffer);
      std::vector<std::pair<std::size_t, std::wistream::pos_type>> marks;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        // Positions are saved at the character under test, at the one after it, and on both sides
        // of each 4096 mark.
        if (i == at || i == at + 1 || i % 4096 == 0 || i % 4096 == 4095) marks.emplace_back(i, stream.tellg());
        wchar_t read = 0;
        ASSERT_TRUE(stream.get(read));
        ASSERT_EQ(read, expected[i]) << i;
        // The putback happens where a piece may just have ended, or right after the character
        // under test.
        if (i % 4096 == 4095 || i == at) {
          // A look ahead may begin the next piece before the putback.
          stream.peek();
          ASSERT_TRUE(stream.putback(read));
          ASSERT_TRUE(stream.get(read));
          ASSERT_EQ(read, expected[i]);
        }
      }
      for (const auto& [index, position] : marks) {
        // The stream state is cleared before each seek, so a state left by the earlier reads
        // cannot make seekg fail.
        stream.clear();
        ASSERT_TRUE(stream.seekg(position)) << index;
        EXPECT_EQ(stream.get(), static_cast<std::wistream::int_type>(expected[index])) << index;
      }
    }
  }

  // A whole entry whose string crosses pieces reads back as written.
  Node node;
  // The long runs place the multibyte characters past the 4096 and 8192 character marks. Their
  // UTF-8 bytes are therefore written and read in later pieces, not the first.
  node.name = std::wstring(5000, L'n') + L"\U0001F600\u00E9" + std::wstring(4090, L'm') + L"\u20AC\U0001F601";
  Node back;
  ReadDocumentEntry(WriteDocumentEntry(node, "node"), "node", back);
  EXPECT_TRUE(back.name == node.name);
}

}  // namespace
}  // namespace CorvantiPellora::CPCoreLib
