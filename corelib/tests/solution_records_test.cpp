/*
 * Reads fixture XML archives into solution records and checks every decoded field. These records
 * are the address book, the private project context, the solution-wide lists and multi-view
 * stacks. Some tests check the defaults that older class versions leave in place. SolutionLists
 * repeats the member order of a solution archive, so one fixture covers many record types at once.
 * Other tests write a tag to check signed byte output, and raise each stored class version by one
 * to confirm that reading fails with a "class version" error.
 */
#include <functional>
#include <vector>

#include <boost/serialization/vector.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/address_book_data.h"
#include "corelib/calendar_context.h"
#include "corelib/filter_context.h"
#include "corelib/link_context.h"
#include "corelib/multi_view_section_context.h"
#include "corelib/multi_view_stack_color.h"
#include "corelib/multi_view_stack_context.h"
#include "corelib/project_private_context.h"
#include "corelib/project_version_context.h"
#include "corelib/record_types.h"
#include "corelib/tag.h"
#include "corelib/tests/test_support.h"

namespace CorvantiPellora::CPCoreLib {
namespace {

using testing::EntryFromUtf8;
using testing::FixtureEntry;
using testing::G;
using testing::ReadError;
using testing::ReadFixture;
using testing::ReadFixtureText;
using testing::ReplaceFirst;

// The solution-wide lists in the types the solution keeps them in.
struct SolutionLists {
  GuidKeyedList<LinkContext> task_links;
  // Unlike the GuidKeyedList members, each project id here pairs with a whole list of versions.
  std::list<std::pair<CPCommon::Guid, std::list<ProjectVersionContext>>> projects_versions;
  GuidKeyedList<CalendarContext> calendar;
  GuidKeyedList<Tag> tags;
  GuidKeyedList<FilterContext> filters;
  GuidKeyedList<MultiView::SectionContext> multiview_sections;
  // A vector, which is why boost/serialization/vector.hpp is included.
  std::vector<MultiView::StackColor> multiview_colors;

  // The archive reads elements in sequence, so these names and this order must match
  // solution_lists.xml; reordering the lines breaks the read. The class version argument is
  // ignored.
  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    using boost::serialization::make_nvp;
    archive& make_nvp("task_links", task_links);
    archive& make_nvp("projects_versions", projects_versions);
    archive& make_nvp("calendar", calendar);
    archive& make_nvp("tags", tags);
    archive& make_nvp("filters", filters);
    archive& make_nvp("multiview_sections", multiview_sections);
    archive& make_nvp("multiview_colors", multiview_colors);
  }
};

// The fixture has one group and two subscribers, and the group lists its members by subscriber id.
TEST(SolutionRecordsTest, ReadsAddressBook) {
  const auto book = ReadFixture<AddressBookData>("address_book.xml", "address_book");
  ASSERT_EQ(book.group_list.size(), 1u);
  const AddressGroupCtx& group = book.group_list.front();
  EXPECT_EQ(group.name, L"Team");
  EXPECT_EQ(group.subscribers_list,
            (GuidList{G(L"{5B0E7D3A-0000-4000-8000-000000000001}"), G(L"{5B0E7D3A-0000-4000-8000-000000000002}")}));
  EXPECT_EQ(group.id, G(L"{6A000000-0000-4000-8000-0000000000FF}"));
  ASSERT_EQ(book.subscribers_list.size(), 2u);
  const SubscriberCtx& ann = book.subscribers_list.front();
  EXPECT_EQ(ann.name, L"Ann Smith");
  EXPECT_EQ(ann.telephone, L"+49 170 1234567");
  EXPECT_EQ(ann.email, L"ann@example.org");
  EXPECT_EQ(ann.id, G(L"{5B0E7D3A-0000-4000-8000-000000000001}"));
  EXPECT_EQ(book.subscribers_list.back().name, L"Bob");

  // FindSubscriber looks a subscriber up by id and returns a pointer, or null when no subscriber
  // has that id.
  const SubscriberCtx* found = book.FindSubscriber(G(L"{5B0E7D3A-0000-4000-8000-000000000002}"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->email, L"bob@example.org");
  // A group's id selects nobody, although the group lists members.
  EXPECT_EQ(book.FindSubscriber(group.id), nullptr);
}

TEST(SolutionRecordsTest, ReadsProjectPrivateContext) {
  const auto project = ReadFixture<ProjectPrivateContext>("project_private_context.xml", "context");
  EXPECT_EQ(project.id, G(L"{9D2A6E10-1C3B-4F5A-8B7C-0123456789AB}"));
  EXPECT_EQ(project.creation_time, 1262300000);
  EXPECT_EQ(project.updated_time, 1262400000);
  EXPECT_TRUE(project.locked);
  EXPECT_EQ(project.password, L"pw");
  EXPECT_EQ(project.hint_answer, L"answer");
  EXPECT_EQ(project.hint_question, L"question");
  const ProjectContext& c = project.context;
  EXPECT_EQ(c.name, L"Bridge");
  EXPECT_EQ(c.subject, L"Building");
  EXPECT_EQ(c.category, L"Civil");
  EXPECT_EQ(c.author, L"Ann");
  EXPECT_EQ(c.doc_manager, L"Bob");
  // The angle brackets must survive the XML escaping and come back as plain text.
  EXPECT_EQ(c.description, L"A bridge <main>");
  EXPECT_EQ(c.company_, L"Corp");
  EXPECT_EQ(c.keywords_, L"steel, river");
  EXPECT_TRUE(c.use_tax);
  EXPECT_EQ(c.tax.name, L"VAT");
  // tax is a float, so the comparison allows rounding.
  EXPECT_FLOAT_EQ(c.tax.tax, 19.5f);
  // rtf_notes pairs narrow RTF text with a number, while ink_notes pairs two wide strings with an
  // unsigned number.
  EXPECT_EQ(c.rtf_notes, (NotesPair{"{\\rtf1 notes}", 7}));
  EXPECT_EQ(c.ink_notes.first, (WideStringPair{L"a", L"b"}));
  EXPECT_EQ(c.ink_notes.second, 9u);
  EXPECT_TRUE(project.hidden_ctx.hidden);
  EXPECT_EQ(project.hidden_ctx.old_proj_after, G(L"{9D2A6E10-1C3B-4F5A-8B7C-0123456789AC}"));
  EXPECT_EQ(project.hidden_ctx.old_stack, G(L"{9D2A6E10-1C3B-4F5A-8B7C-0123456789AD}"));
}

// The version-1 fixture lacks the later fields. The notes therefore keep empty text with 16777215,
// and the hidden context stays false with zero guids.
TEST(SolutionRecordsTest, ProjectVersionOneKeepsNotesAndHiddenDefaults) {
  const auto project = ReadFixture<ProjectPrivateContext>("project_private_context_v1.xml", "context");
  EXPECT_EQ(project.context.name, L"Old project");
  EXPECT_EQ(project.context.rtf_notes, (NotesPair{"", 16777215}));
  EXPECT_EQ(project.context.ink_notes.first, (WideStringPair{}));
  EXPECT_EQ(project.context.ink_notes.second, 16777215u);
  EXPECT_FALSE(project.hidden_ctx.hidden);
  EXPECT_EQ(project.hidden_ctx.old_proj_after, CPCommon::Guid{});
  EXPECT_EQ(project.hidden_ctx.old_stack, CPCommon::Guid{});
}

TEST(SolutionRecordsTest, ReadsSolutionLists) {
  const auto lists = ReadFixture<SolutionLists>("solution_lists.xml", "lists");

  ASSERT_EQ(lists.task_links.size(), 1u);
  // Each GuidKeyedList entry is an id paired with its record, so it unpacks with a structured
  // binding.
  const auto& [linkId, link] = lists.task_links.front();
  EXPECT_EQ(linkId, G(L"{10000000-0000-0000-0000-000000000001}"));
  EXPECT_EQ(link.head, G(L"{20000000-0000-0000-0000-000000000001}"));
  EXPECT_EQ(link.tail, G(L"{20000000-0000-0000-0000-000000000002}"));
  // The lag is signed and keeps its negative value.
  EXPECT_EQ(link.lag, -3600);
  EXPECT_EQ(link.notes, L"after pour");
  EXPECT_EQ(link.type, 2);

  ASSERT_EQ(lists.projects_versions.size(), 1u);
  const auto& [projectId, versions] = lists.projects_versions.front();
  EXPECT_EQ(projectId, G(L"{30000000-0000-0000-0000-000000000001}"));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions.front().name, L"Draft");
  EXPECT_EQ(versions.front().id, L"v1");
  EXPECT_EQ(versions.front().creation_time, 1262300000);
  EXPECT_EQ(versions.front().file_ctx.size, 10u);
  // Stored paths keep their backslashes, and an absent temp path reads as empty.
  EXPECT_EQ(versions.front().file_ctx.storage_path.text(), L"versions\\v1.xml");
  EXPECT_TRUE(versions.front().file_ctx.temp_path.empty());
  EXPECT_EQ(versions.back().file_ctx.storage_path.text(), L"versions\\v2.xml");

  ASSERT_EQ(lists.calendar.size(), 1u);
  const CalendarContext& calendar = lists.calendar.front().second;
  EXPECT_EQ(calendar.name, L"Standard");
  EXPECT_FALSE(calendar.std_day.day_off);
  EXPECT_EQ(calendar.std_day.start_time, 480u);
  EXPECT_EQ(calendar.std_day.end_time, 1020u);
  EXPECT_EQ(calendar.std_day.start_break, 720u);
  EXPECT_EQ(calendar.std_day.end_break, 780u);
  EXPECT_EQ(calendar.off_days, 65);
  ASSERT_EQ(calendar.except_days.size(), 2u);
  // Entries are fetched by the keys 3 and 9 even though there are only two, so except_days is
  // keyed, not positional.
  const HolidayContext& newYear = calendar.except_days.at(3);
  EXPECT_EQ(newYear.name, L"New Year");
  EXPECT_EQ(newYear.date, 1262304000);
  EXPECT_TRUE(newYear.day.day_off);
  EXPECT_TRUE(newYear.take_part_in_calc);
  EXPECT_EQ(calendar.except_days.at(9).day.end_time, 720u);
  EXPECT_FALSE(calendar.except_days.at(9).take_part_in_calc);

  ASSERT_EQ(lists.tags.size(), 1u);
  const Tag& tag = lists.tags.front().second;
  EXPECT_EQ(tag.name, L"Urgent");
  EXPECT_EQ(tag.purpose, L"flag");
  // Bytes are stored as signed numbers: -56 is the byte 200.
  const std::vector<unsigned char> image(tag.image.begin(), tag.image.end());
  EXPECT_EQ(image, (std::vector<unsigned char>{200, 0, 127, 128, 255}));

  ASSERT_EQ(lists.filters.size(), 1u);
  const FilterContext& filter = lists.filters.front().second;
  EXPECT_EQ(filter.name, L"Mine");
  EXPECT_EQ(filter.targets, (GuidList{G(L"{60000000-0000-0000-0000-0000000000A1}")}));
  EXPECT_TRUE(filter.exceptions.empty());

  ASSERT_EQ(lists.multiview_sections.size(), 1u);
  const MultiView::SectionContext& section = lists.multiview_sections.front().second;
  ASSERT_EQ(section.stacks.size(), 1u);
  EXPECT_EQ(section.stacks.front().first, G(L"{70000000-0000-0000-0000-000000000002}"));
  const MultiView::StackContext& stack = section.stacks.front().second;
  EXPECT_EQ(stack.name, L"Stack A");
  EXPECT_EQ(stack.summary, L"first stack");
  // The colour is a signed number, so a negative value is read as it stands.
  EXPECT_EQ(stack.color, -16777216);
  EXPECT_EQ(stack.number, 4u);
  EXPECT_EQ(stack.projects,
            (GuidList{G(L"{30000000-0000-0000-0000-000000000001}"), G(L"{30000000-0000-0000-0000-000000000002}")}));
  EXPECT_EQ(stack.created_time, 1262300000);
  EXPECT_EQ(stack.updated_time, 1262300100);
  EXPECT_FALSE(stack.expanded);

  ASSERT_EQ(lists.multiview_colors.size(), 2u);
  EXPECT_EQ(lists.multiview_colors[0].color, 255u);
  EXPECT_EQ(lists.multiview_colors[0].back_color, 16777215u);
  EXPECT_EQ(lists.multiview_colors[0].name, L"Red");
  EXPECT_EQ(lists.multiview_colors[0].description, L"hot");
  EXPECT_EQ(lists.multiview_colors[1].name, L"Green");
}

// Writes once to check that the char 200 appears as -56, then reads a second write back to confirm
// that the signed form restores the same bytes.
TEST(SolutionRecordsTest, TagImageRoundTripsSignedBytes) {
  Tag tag;
  tag.image = {static_cast<char>(200), 0, 127};
  const std::wstring text = DocumentEntryText(WriteDocumentEntry(tag, "tag"));
  EXPECT_NE(text.find(L"<item>-56</item>"), std::wstring::npos);
  Tag back;
  ReadDocumentEntry(WriteDocumentEntry(tag, "tag"), "tag", back);
  EXPECT_EQ(back.image, tag.image);
}

// Version 0 lacks the times and the expanded flag, so they stay 0, 0 and true. Version 1 stores
// the times, but expanded still keeps its default.
TEST(SolutionRecordsTest, StackContextOlderVersionsKeepDefaults) {
  const auto v0 = ReadFixture<MultiView::StackContext>("stack_context_v0.xml", "stack");
  EXPECT_EQ(v0.name, L"Old stack");
  EXPECT_EQ(v0.color, 5);
  EXPECT_EQ(v0.number, 2u);
  EXPECT_EQ(v0.projects.size(), 1u);
  EXPECT_EQ(v0.created_time, 0);
  EXPECT_EQ(v0.updated_time, 0);
  EXPECT_TRUE(v0.expanded);
  const auto v1 = ReadFixture<MultiView::StackContext>("stack_context_v1.xml", "stack");
  EXPECT_EQ(v1.number, 3u);
  EXPECT_TRUE(v1.projects.empty());
  EXPECT_EQ(v1.created_time, 100);
  EXPECT_EQ(v1.updated_time, 200);
  EXPECT_TRUE(v1.expanded);
}

TEST(SolutionRecordsTest, StackColorInMemberOrderFails) {
  // The name's text is read as the colour number.
  EXPECT_EQ(ReadError<MultiView::StackColor>(FixtureEntry("stack_color_member_order.xml"), "color"),
            "input stream error");
}

TEST(SolutionRecordsTest, NewerClassVersionsFail) {
  // Each case pairs a class's opening tag as stored with the same tag one version higher, along
  // with the reader for its fixture.
  struct Case {
    const char* fixture;
    std::string firstElement;
    std::string newer;
    std::function<std::string(const std::vector<char>&)> read;
  };
  // Each reader returns the error text from reading the entry, which is empty when reading
  // succeeds.
  const auto book = [](const std::vector<char>& e) { return ReadError<AddressBookData>(e, "address_book"); };
  const auto project = [](const std::vector<char>& e) { return ReadError<ProjectPrivateContext>(e, "context"); };
  const auto lists = [](const std::vector<char>& e) { return ReadError<SolutionLists>(e, "lists"); };
  // Builds the exact opening tag the fixture uses; tracking_level is always 0 here.
  const auto version = [](const char* element, int id, int stored) {
    return std::string("<") + element + " class_id=\"" + std::to_string(id) + "\" tracking_level=\"0\" version=\"" +
           std::to_string(stored) + "\">";
  };
  // The class_id picks out the tag carrying that class's version in each fixture, and the trailing
  // comments name the class. The stored versions come from the fixtures, for example 2 for the
  // project context and StackContext.
  const Case cases[] = {
      {"address_book.xml", version("address_book", 0, 0), version("address_book", 0, 1), book},
      {"address_book.xml", version("item", 2, 0), version("item", 2, 1), book},  // AddressGroupCtx
      {"address_book.xml", version("item", 6, 0), version("item", 6, 1), book},  // SubscriberCtx
      {"project_private_context.xml", version("context", 0, 2), version("context", 0, 3), project},
      {"project_private_context.xml", version("context", 2, 2), version("context", 2, 3), project},
      {"project_private_context.xml", version("tax", 3, 0), version("tax", 3, 1), project},
      {"project_private_context.xml", version("hidden_ctx", 7, 0), version("hidden_ctx", 7, 1), project},
      {"solution_lists.xml", version("second", 4, 0), version("second", 4, 1), lists},        // LinkContext
      {"solution_lists.xml", version("item", 8, 0), version("item", 8, 1), lists},            // ProjectVersionContext
      {"solution_lists.xml", version("second", 13, 0), version("second", 13, 1), lists},      // CalendarContext
      {"solution_lists.xml", version("std_day", 14, 0), version("std_day", 14, 1), lists},    // DayContext
      {"solution_lists.xml", version("second", 17, 0), version("second", 17, 1), lists},      // HolidayContext
      {"solution_lists.xml", version("second", 20, 0), version("second", 20, 1), lists},      // Tag
      {"solution_lists.xml", version("second", 24, 0), version("second", 24, 1), lists},      // FilterContext
      {"solution_lists.xml", version("second", 28, 0), version("second", 28, 1), lists},      // SectionContext
      {"solution_lists.xml", version("second", 31, 2), version("second", 31, 3), lists},      // StackContext
      {"solution_lists.xml", version("item", 33, 0), version("item", 33, 1), lists},          // StackColor
  };
  // ReplaceFirst changes only the first match, which is the tag that carries the class version.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newer);
    const std::string text = ReadFixtureText(c.fixture);
    // The unmodified text must read without error, so the later failure comes only from the raised
    // version.
    EXPECT_EQ(c.read(EntryFromUtf8(text)), "");
    EXPECT_THAT(c.read(EntryFromUtf8(ReplaceFirst(text, c.firstElement, c.newer))),
                ::testing::StartsWith("class version"));
  }
}

}  // namespace
}  // namespace CorvantiPellora::CPCoreLib
