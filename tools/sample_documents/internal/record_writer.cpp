/*
 * Lays out a sample document's records the way the host's wide XML archive stores them, by calling
 * ArchiveWriter element by element in each record's stored member order. Solution writes the
 * solution keeper. ProjectPointer writes one project keeper and descends through TaskList and
 * TaskPointer into every task's subtasks, recursively. Members added in later class versions are
 * written only when the matching entry of the ClassVersions given to the constructor is high
 * enough. Every BeginObject is closed by an End with the same name, and one type key is reused for
 * every member of one C++ type, so class ids follow the order in which types are first met.
 */
#include "tools/sample_documents/internal/record_writer.h"

#include <algorithm>
#include <map>

#include "common/guid.h"
#include "tools/sample_documents/notes_encoder.h"

namespace CorvantiPellora::SampleDocuments::internal {
namespace {

// Type keys: one per C++ type of the host. Members of one type share a key, since
// the archive gives class attributes once per type.
constexpr char kGuid[] = "_GUID";
constexpr char kGuidList[] = "list<_GUID>";
constexpr char kPath[] = "path";
constexpr char kNotesPair[] = "pair<string,uint32>";
constexpr char kWidePair[] = "pair<wstring,wstring>";
constexpr char kProperties[] = "map<wstring,wstring>";
constexpr char kPropertyItem[] = "pair<const wstring,wstring>";
// The pointer and the object it points to use different keys: kTaskPointer names the shared_ptr
// element, while BeginPointee and ReferencePointee are given "TaskKeeper" for the "px" inside it.
constexpr char kTaskPointer[] = "shared_ptr<TaskKeeper>";
constexpr char kTaskPointerList[] = "list<shared_ptr<TaskKeeper>>";
constexpr char kTaskResource[] = "TaskResource";
constexpr char kDay[] = "DayContext";

// Written as the version of every shared pointer element, and as the item_version of task pointer
// lists.
constexpr unsigned int kSharedPointerVersion = 1;

// Returns pointers to the items in the order a std::map would iterate them. stable_sort keeps
// items with equal keys in input order, so unique then drops the later duplicates. For example,
// keys {3, 1, 3} give the items at positions 1 and 0, and the second 3 is gone. The pointers point
// into items, so that vector must outlive the result and must not be resized while the result is
// in use.
template <class T, class Key>
std::vector<const T*> SortedByKey(const std::vector<T>& items, Key key) {
  std::vector<const T*> sorted;
  for (const T& item : items) sorted.push_back(&item);
  std::stable_sort(sorted.begin(), sorted.end(), [&](const T* a, const T* b) { return key(*a) < key(*b); });
  // A map holds each key once: the first of equal keys stays.
  sorted.erase(std::unique(sorted.begin(), sorted.end(), [&](const T* a, const T* b) { return key(*a) == key(*b); }),
               sorted.end());
  return sorted;
}

}  // namespace

// Picks the notes text in this order. A preset archivedNotes string is used as is. Otherwise, when
// notes live in separate entries, the archive holds "empty_notes" for empty notes and an empty
// string for notes that are not empty. Otherwise it holds EncodeCompressedNotes of the notes, or
// an empty string when there are none.
std::string RecordWriter::ArchivedNotes(const Task& task, bool notesInEntries) {
  if (task.archivedNotes) return *task.archivedNotes;
  if (notesInEntries) return task.notes.empty() ? "empty_notes" : "";
  return task.notes.empty() ? std::string() : EncodeCompressedNotes(task.notes);
}

// A _GUID record at version 0 that holds the guid as the text from GuidToString.
void RecordWriter::GuidElement(const char* name, const Guid& guid) {
  archive_.BeginObject(name, kGuid, 0);
  archive_.Text("guid", CPCommon::GuidToString(guid));
  archive_.End(name);
}

// The head carries the element count, then one "item" _GUID record follows for each id, in vector
// order. An empty vector writes only the head.
void RecordWriter::GuidList(const char* name, const std::vector<Guid>& guids) {
  archive_.BeginObject(name, kGuidList, 0);
  archive_.CollectionHead(guids.size(), 0);
  for (const Guid& guid : guids) GuidElement("item", guid);
  archive_.End(name);
}

// Every path element shares kPath, so only the first one written in the archive can carry the
// class attributes.
void RecordWriter::Path(const char* name, const std::wstring& text) {
  archive_.BeginObject(name, kPath, 0);
  archive_.Text("path", text);
  archive_.End(name);
}

// Size first, then the storage and temp paths, each as its own path record.
void RecordWriter::FileContext(const char* name, const FileReference& file) {
  archive_.BeginObject(name, "FileContext", 0);
  archive_.Unsigned("size", file.size);
  Path("storage_path", file.storage_path);
  Path("temp_path", file.temp_path);
  archive_.End(name);
}

// The text is narrow bytes, and NarrowText widens them one per byte. second is the colour value
// the callers pass: notesColor for tasks and rtfNotesColor for projects.
void RecordWriter::NotesPair(const char* name, const std::string& text, std::uint32_t second) {
  archive_.BeginObject(name, kNotesPair, 0);
  archive_.NarrowText("first", text);
  archive_.Unsigned("second", second);
  archive_.End(name);
}

// InkNotes_t is a pair. Its first is a pair of wide strings, which shares kWidePair with version 3
// thoughtpads, and its second is a number.
void RecordWriter::Ink(const char* name, const InkNotes& ink) {
  archive_.BeginObject(name, "InkNotes_t", 0);
  archive_.BeginObject("first", kWidePair, 0);
  archive_.Text("first", ink.first.first);
  archive_.Text("second", ink.first.second);
  archive_.End("first");
  archive_.Unsigned("second", ink.second);
  archive_.End(name);
}

// Written as a map, so entries go out in key order with duplicates collapsed to the first, and the
// count is the deduplicated size. For example, {b:1, a:2, b:3} writes a:2 and then b:1, with count
// 2.
void RecordWriter::PropertiesMap(const char* name, const Properties& properties) {
  const auto sorted = SortedByKey(properties, [](const auto& item) -> const std::wstring& { return item.first; });
  archive_.BeginObject(name, kProperties, 0);
  archive_.CollectionHead(sorted.size(), 0);
  for (const auto* item : sorted) {
    archive_.BeginObject("item", kPropertyItem, 0);
    archive_.Text("first", item->first);
    archive_.Text("second", item->second);
    archive_.End("item");
  }
  archive_.End(name);
}

// The layout depends on the keeper version passed in. Version 3 writes a plain list of key/pad
// wide pairs under "thoughtpad". Version 4 and above write "thoghtpads" with ThoughtpadData_t
// values. Versions below 3 write nothing.
void RecordWriter::Pads(const std::vector<Thoughtpad>& pads, unsigned int keeperVersion) {
  if (keeperVersion == 3) {
    archive_.BeginObject("thoughtpad", "list<pair<wstring,wstring>>", 0);
    archive_.CollectionHead(pads.size(), 0);
    for (const Thoughtpad& pad : pads) {
      archive_.BeginObject("item", kWidePair, 0);
      archive_.Text("first", pad.key);
      archive_.Text("second", pad.pad);
      archive_.End("item");
    }
    archive_.End("thoughtpad");
  } else if (keeperVersion >= 4) {
    archive_.BeginObject("thoghtpads", "list<pair<wstring,ThoughtpadData_t>>", 0);
    archive_.CollectionHead(pads.size(), 0);
    for (const Thoughtpad& pad : pads) {
      archive_.BeginObject("item", "pair<wstring,ThoughtpadData_t>", 0);
      archive_.Text("first", pad.key);
      archive_.BeginObject("second", "ThoughtpadData_t", versions_.thoughtpad);
      archive_.Text("pad", pad.pad);
      archive_.Unsigned("bk_color", pad.bk_color);
      // Zoom and scroll positions exist from ThoughtpadData_t version 2. That version comes from
      // versions_.thoughtpad, not from the keeper version that chose this branch.
      if (versions_.thoughtpad >= 2) {
        archive_.BeginObject("zoom", "pair<int32,int32>", 0);
        archive_.Signed("first", pad.zoom.first);
        archive_.Signed("second", pad.zoom.second);
        archive_.End("zoom");
        archive_.Signed("scrollPosX", pad.scrollPosX);
        archive_.Signed("scrollPosY", pad.scrollPosY);
      }
      archive_.End("second");
      archive_.End("item");
    }
    archive_.End("thoghtpads");
  }
}

// A TaskTextFormat record: the text, then its style flags, colours and font, in stored order.
void RecordWriter::Text(const char* name, const TextFormat& text) {
  archive_.BeginObject(name, "TaskTextFormat", 0);
  archive_.Text("text", text.text);
  archive_.Bool("italic", text.italic);
  archive_.Bool("bold", text.bold);
  archive_.Bool("underlined", text.underlined);
  archive_.Bool("crosslined", text.crosslined);
  archive_.Unsigned("text_color", text.text_color);
  archive_.Text("font_name", text.font_name);
  archive_.Unsigned("font_size", text.font_size);
  archive_.Unsigned("bkColor", text.bkColor);
  archive_.Bool("use_custom_font", text.use_custom_font);
  archive_.End(name);
}

// calendar is a nested _GUID record. cost is a float and the other amounts are signed integers.
void RecordWriter::TaskResourceRecord(const char* name, const TaskResource& resource) {
  archive_.BeginObject(name, kTaskResource, 0);
  archive_.Text("resource", resource.resource);
  archive_.Signed("date", resource.date);
  GuidElement("calendar", resource.calendar);
  archive_.Float("cost", resource.cost);
  archive_.Signed("timed_cost", resource.timed_cost);
  archive_.Signed("availability", resource.availability);
  archive_.Signed("timed_availability", resource.timed_availability);
  archive_.End(name);
}

// Working hours of a day, written as unsigned times after the day_off flag. Both the standard day
// and each holiday's day use this record.
void RecordWriter::Day(const char* name, const SampleDocuments::Day& day) {
  archive_.BeginObject(name, kDay, 0);
  archive_.Bool("day_off", day.day_off);
  archive_.Unsigned("start_time", day.start_time);
  archive_.Unsigned("end_time", day.end_time);
  archive_.Unsigned("start_break", day.start_break);
  archive_.Unsigned("end_break", day.end_break);
  archive_.End(name);
}

// versions_.stack is written on the element and also gates members: created and updated times
// appear from version 1, and expanded from version 2.
void RecordWriter::StackRecord(const char* name, const Stack& stack) {
  archive_.BeginObject(name, "MultiView::StackContext", versions_.stack);
  archive_.Text("name", stack.name);
  archive_.Text("summary", stack.summary);
  archive_.Signed("color", stack.color);
  archive_.Unsigned("number", stack.number);
  GuidList("projects", stack.projects);
  if (versions_.stack >= 1) {
    archive_.Signed("created_time", stack.created_time);
    archive_.Signed("updated_time", stack.updated_time);
  }
  if (versions_.stack >= 2) archive_.Bool("expanded", stack.expanded);
  archive_.End(name);
}

// Groups come first, then subscribers, each in a list with its own head. Every group carries its
// members as a GUID list, followed by the group's own id.
void RecordWriter::AddressBookRecord(const char* name, const AddressBook& book) {
  archive_.BeginObject(name, "AddressBookData", 0);
  archive_.BeginObject("group_list", "list<AddressGroupCtx>", 0);
  archive_.CollectionHead(book.group_list.size(), 0);
  for (const SubscriberGroup& group : book.group_list) {
    archive_.BeginObject("item", "AddressGroupCtx", 0);
    archive_.Text("name", group.name);
    GuidList("subscribers_list", group.subscribers_list);
    GuidElement("id", group.id);
    archive_.End("item");
  }
  archive_.End("group_list");
  archive_.BeginObject("subscribers_list", "list<SubscriberCtx>", 0);
  archive_.CollectionHead(book.subscribers_list.size(), 0);
  for (const Subscriber& subscriber : book.subscribers_list) {
    archive_.BeginObject("item", "SubscriberCtx", 0);
    archive_.Text("name", subscriber.name);
    archive_.Text("telephone", subscriber.telephone);
    archive_.Text("email", subscriber.email);
    GuidElement("id", subscriber.id);
    archive_.End("item");
  }
  archive_.End("subscribers_list");
  archive_.End(name);
}

// Writes the SolutionKeeper members in stored order: project names, project versions, links,
// resources, calendars, properties, tags, filters, multiview sections and colours, and then the
// members gated by versions_.solution.
void RecordWriter::Solution(const char* name, const SampleDocument& document) {
  archive_.BeginObject(name, "SolutionKeeper", versions_.solution);

  // When the document gives an explicit projects_to_name list, that list is written even if it
  // differs from the projects. Otherwise the list is built from each project's id and name, in
  // project order.
  std::vector<std::pair<Guid, std::wstring>> listed;
  if (document.projects_to_name) {
    listed = *document.projects_to_name;
  } else {
    for (const Project& project : document.projects) listed.emplace_back(project.id, project.name);
  }
  archive_.BeginObject("projects_to_name", "list<pair<_GUID,wstring>>", 0);
  archive_.CollectionHead(listed.size(), 0);
  for (const auto& [id, projectName] : listed) {
    archive_.BeginObject("item", "pair<_GUID,wstring>", 0);
    GuidElement("first", id);
    archive_.Text("second", projectName);
    archive_.End("item");
  }
  archive_.End("projects_to_name");

  // Each entry pairs a project id with its own nested list of versions, so every entry writes two
  // collection heads, the outer item and the inner list.
  archive_.BeginObject("projects_versions", "list<pair<_GUID,list<ProjectVersionContext>>>", 0);
  archive_.CollectionHead(document.projects_versions.size(), 0);
  for (const ProjectVersions& entry : document.projects_versions) {
    archive_.BeginObject("item", "pair<_GUID,list<ProjectVersionContext>>", 0);
    GuidElement("first", entry.project);
    archive_.BeginObject("second", "list<ProjectVersionContext>", 0);
    archive_.CollectionHead(entry.versions.size(), 0);
    for (const ProjectVersion& version : entry.versions) {
      archive_.BeginObject("item", "ProjectVersionContext", 0);
      archive_.Text("name", version.name);
      archive_.Text("id", version.id);
      archive_.Signed("creation_time", version.creation_time);
      FileContext("file_ctx", version.file_ctx);
      archive_.End("item");
    }
    archive_.End("second");
    archive_.End("item");
  }
  archive_.End("projects_versions");

  archive_.BeginObject("task_links", "list<pair<_GUID,LinkContext>>", 0);
  archive_.CollectionHead(document.task_links.size(), 0);
  for (const Link& link : document.task_links) {
    archive_.BeginObject("item", "pair<_GUID,LinkContext>", 0);
    GuidElement("first", link.key);
    archive_.BeginObject("second", "LinkContext", 0);
    GuidElement("head", link.head);
    GuidElement("tail", link.tail);
    archive_.Signed("lag", link.lag);
    archive_.Text("notes", link.notes);
    archive_.Signed("type", link.type);
    archive_.End("second");
    archive_.End("item");
  }
  archive_.End("task_links");

  archive_.BeginObject("resources", "list<pair<_GUID,TaskResource>>", 0);
  archive_.CollectionHead(document.resources.size(), 0);
  for (const SolutionResource& resource : document.resources) {
    archive_.BeginObject("item", "pair<_GUID,TaskResource>", 0);
    GuidElement("first", resource.key);
    TaskResourceRecord("second", resource.resource);
    archive_.End("item");
  }
  archive_.End("resources");

  archive_.BeginObject("calendar", "list<pair<_GUID,CalendarContext>>", 0);
  archive_.CollectionHead(document.calendar.size(), 0);
  for (const Calendar& calendar : document.calendar) {
    archive_.BeginObject("item", "pair<_GUID,CalendarContext>", 0);
    GuidElement("first", calendar.key);
    archive_.BeginObject("second", "CalendarContext", 0);
    archive_.Text("name", calendar.name);
    Day("std_day", calendar.std_day);
    archive_.Signed("off_days", calendar.off_days);
    // except_days is a map keyed by uint32. Holidays are sorted by key, the first of any equal
    // keys is kept, and the head counts only the kept holidays.
    const auto holidays = SortedByKey(calendar.except_days, [](const Holiday& day) { return day.key; });
    archive_.BeginObject("except_days", "map<uint32,HolidayContext>", 0);
    archive_.CollectionHead(holidays.size(), 0);
    for (const Holiday* holiday : holidays) {
      archive_.BeginObject("item", "pair<const uint32,HolidayContext>", 0);
      archive_.Unsigned("first", holiday->key);
      archive_.BeginObject("second", "HolidayContext", 0);
      archive_.Text("name", holiday->name);
      archive_.Signed("date", holiday->date);
      Day("day", holiday->day);
      archive_.Bool("take_part_in_calc", holiday->take_part_in_calc);
      archive_.End("second");
      archive_.End("item");
    }
    archive_.End("except_days");
    archive_.End("second");
    archive_.End("item");
  }
  archive_.End("calendar");

  PropertiesMap("properties", document.properties);

  archive_.BeginObject("tags", "list<pair<_GUID,Tag>>", 0);
  archive_.CollectionHead(document.tags.size(), 0);
  for (const Tag& tag : document.tags) {
    archive_.BeginObject("item", "pair<_GUID,Tag>", 0);
    GuidElement("first", tag.key);
    archive_.BeginObject("second", "Tag", 0);
    archive_.Text("name", tag.name);
    archive_.Text("purpose", tag.purpose);
    // A primitive collection that takes a class id but writes no attributes, so its items are bare
    // numbers.
    archive_.BeginPrimitiveCollection("image", "vector<char>");
    // The count is the number of bytes. Each byte then follows as an "item", so byte 200 is
    // written as -56.
    archive_.CollectionHead(tag.image.size(), 0);
    // The host's bytes are signed chars.
    for (std::uint8_t byte : tag.image) archive_.Signed("item", static_cast<signed char>(byte));
    archive_.End("image");
    archive_.End("second");
    archive_.End("item");
  }
  archive_.End("tags");

  archive_.BeginObject("filters", "list<pair<_GUID,FilterContext>>", 0);
  archive_.CollectionHead(document.filters.size(), 0);
  for (const Filter& filter : document.filters) {
    archive_.BeginObject("item", "pair<_GUID,FilterContext>", 0);
    GuidElement("first", filter.key);
    archive_.BeginObject("second", "FilterContext", 0);
    archive_.Text("name", filter.name);
    GuidList("targets", filter.targets);
    GuidList("exceptions", filter.exceptions);
    archive_.End("second");
    archive_.End("item");
  }
  archive_.End("filters");

  archive_.BeginObject("multiview_sections", "list<pair<_GUID,MultiView::SectionContext>>", 0);
  archive_.CollectionHead(document.multiview_sections.size(), 0);
  for (const Section& section : document.multiview_sections) {
    archive_.BeginObject("item", "pair<_GUID,MultiView::SectionContext>", 0);
    GuidElement("first", section.key);
    archive_.BeginObject("second", "MultiView::SectionContext", 0);
    // Stacks nest inside the section's value. Each stack's key becomes the pair's first, and
    // StackRecord writes the stack itself as the second.
    archive_.BeginObject("stacks", "list<pair<_GUID,MultiView::StackContext>>", 0);
    archive_.CollectionHead(section.stacks.size(), 0);
    for (const Stack& stack : section.stacks) {
      archive_.BeginObject("item", "pair<_GUID,MultiView::StackContext>", 0);
      GuidElement("first", stack.key);
      StackRecord("second", stack);
      archive_.End("item");
    }
    archive_.End("stacks");
    archive_.End("second");
    archive_.End("item");
  }
  archive_.End("multiview_sections");

  archive_.BeginObject("multiview_colors", "vector<MultiView::StackColor>", 0);
  archive_.CollectionHead(document.multiview_colors.size(), 0);
  for (const StackColor& color : document.multiview_colors) {
    archive_.BeginObject("item", "MultiView::StackColor", 0);
    archive_.Unsigned("color", color.color);
    archive_.Unsigned("back_color", color.back_color);
    archive_.Text("name", color.name);
    archive_.Text("description", color.description);
    archive_.End("item");
  }
  archive_.End("multiview_colors");

  // version appears from solution version 2 and the address book from version 3. Both are the last
  // members, so a lower version simply ends the record earlier.
  if (versions_.solution >= 2) archive_.Signed("version", document.version);
  if (versions_.solution >= 3) AddressBookRecord("address_book", document.address_book);
  archive_.End(name);
}

// A project is a shared pointer element whose "px" is always a new tracked ProjectKeeper, so it
// takes the next object id. Unlike tasks, it has no empty or reference form.
void RecordWriter::ProjectPointer(const char* name, const Project& project) {
  archive_.BeginObject(name, "shared_ptr<ProjectKeeper>", kSharedPointerVersion);
  archive_.BeginPointee("px", "ProjectKeeper", versions_.project);

  // ProjectPrivateContext nests ProjectContext under the same element name "context". The two
  // End("context") calls below close the inner context first and then the outer one.
  archive_.BeginObject("context", "ProjectPrivateContext", versions_.projectPrivate);
  GuidElement("id", project.id);
  archive_.Signed("creation_time", project.creation_time);
  archive_.Signed("updated_time", project.updated_time);
  archive_.Bool("locked", project.locked);
  archive_.Text("password", project.password);
  archive_.Text("hint_answer", project.hint_answer);
  archive_.Text("hint_question", project.hint_question);
  archive_.BeginObject("context", "ProjectContext", versions_.projectContext);
  archive_.Text("name", project.name);
  archive_.Text("subject", project.subject);
  archive_.Text("category", project.category);
  archive_.Text("author", project.author);
  archive_.Text("doc_manager", project.doc_manager);
  archive_.Text("description", project.description);
  archive_.Text("company_", project.company_);
  archive_.Text("keywords_", project.keywords_);
  archive_.Bool("use_tax", project.use_tax);
  archive_.BeginObject("tax", "ProjectTax", 0);
  archive_.Text("name", project.taxName);
  archive_.Float("tax", project.tax);
  archive_.End("tax");
  // RTF and ink notes exist from ProjectContext version 2. The RTF notes go through NotesPair as
  // narrow text.
  if (versions_.projectContext >= 2) {
    NotesPair("rtf_notes", project.rtf_notes, project.rtfNotesColor);
    Ink("ink_notes", project.ink_notes);
  }
  archive_.End("context");
  // The hidden context exists from ProjectPrivateContext version 2 and sits after the inner
  // context.
  if (versions_.projectPrivate >= 2) {
    archive_.BeginObject("hidden_ctx", "ProjectHiddenContext", 0);
    archive_.Bool("hidden", project.hidden);
    GuidElement("old_proj_after", project.old_proj_after);
    GuidElement("old_stack", project.old_stack);
    archive_.End("hidden_ctx");
  }
  archive_.End("context");

  // Subtasks follow the context. Each task writes its own subtasks recursively, so pointees take
  // object ids in depth-first order: a parent before its children.
  TaskList("subtasks", project.subtasks);
  // Properties appear from keeper version 2. Thoughtpads follow, and Pads gates them on the same
  // versions_.project.
  if (versions_.project >= 2) PropertiesMap("properties", project.properties);
  Pads(project.thoghtpads, versions_.project);

  archive_.End("px");
  archive_.End(name);
}

// The item_version of this list is the shared pointer version, whereas every other list here
// passes 0.
void RecordWriter::TaskList(const char* name, const std::vector<Task>& tasks) {
  archive_.BeginObject(name, kTaskPointerList, 0);
  archive_.CollectionHead(tasks.size(), kSharedPointerVersion);
  for (const Task& task : tasks) TaskPointer("item", task);
  archive_.End(name);
}

// Written at versions_.taskContext. name and summary are TaskTextFormat records, and the notes
// come from ArchivedNotes using this writer's notesInEntries_ flag.
void RecordWriter::TaskContext(const char* name, const Task& task) {
  archive_.BeginObject(name, "TaskContext", versions_.taskContext);
  Text("name", task.name);
  Text("summary", task.summary);
  archive_.Bool("inkMode", task.inkMode);
  NotesPair("notes", ArchivedNotes(task, notesInEntries_), task.notesColor);
  Ink("ink_notes", task.ink_notes);
  archive_.Bool("is_expanded", task.is_expanded);
  archive_.Signed("priority", task.priority);
  archive_.Signed("start_time", task.start_time);
  archive_.Signed("end_time", task.end_time);
  archive_.Signed("real_duration", task.real_duration);
  archive_.Signed("limit_time", task.limit_time);
  archive_.Signed("limit_type", task.limit_type);
  archive_.Signed("percent_complete", task.percent_complete);
  archive_.Unsigned("pen_width", task.pen_width);
  archive_.Bool("default_alarm", task.default_alarm);
  archive_.Bool("rank_sharing", task.rank_sharing);
  archive_.Bool("milestone", task.milestone);
  archive_.Unsigned("task_color", task.task_color);
  archive_.Bool("show_on_gantt", task.show_on_gantt);
  archive_.Signed("effort", task.effort);
  archive_.Bool("show_on_calendar", task.show_on_calendar);
  archive_.Unsigned("task_calendar_color", task.task_calendar_color);
  archive_.Bool("balance_task_load", task.balance_task_load);
  archive_.Bool("calc_task_effort", task.calc_task_effort);
  // The three flags for tree display exist from TaskContext version 2.
  if (versions_.taskContext >= 2) {
    archive_.Bool("show_start_time_on_tree", task.show_start_time_on_tree);
    archive_.Bool("show_end_time_on_tree", task.show_end_time_on_tree);
    archive_.Bool("show_resources_on_tree", task.show_resources_on_tree);
  }
  archive_.End(name);
}

// Below version 2, an alarm holds only its name and three times. Version 2 adds the type, subject,
// body, subscriber ids, the list of manual recipients and subscriber_type as a GUID record.
void RecordWriter::AlarmRecord(const char* name, const Alarm& alarm) {
  archive_.BeginObject(name, "TaskAlarm", versions_.alarm);
  archive_.Text("name", alarm.name);
  archive_.Signed("alarm_time", alarm.alarm_time);
  archive_.Signed("added_time", alarm.added_time);
  archive_.Signed("modify_time", alarm.modify_time);
  if (versions_.alarm >= 2) {
    archive_.Signed("alarm_type", alarm.alarm_type);
    archive_.Text("alarm_subject", alarm.alarm_subject);
    archive_.Text("alarm_body", alarm.alarm_body);
    GuidList("alarm_subscribers", alarm.alarm_subscribers);
    archive_.BeginObject("manual_subscribers", "list<SubscriberData>", 0);
    archive_.CollectionHead(alarm.manual_subscribers.size(), 0);
    for (const ManualRecipient& recipient : alarm.manual_subscribers) {
      archive_.BeginObject("item", "SubscriberData", 0);
      archive_.Text("subscriber_email", recipient.subscriber_email);
      archive_.Text("subscriber_name", recipient.subscriber_name);
      archive_.Text("subscriber_mobile", recipient.subscriber_mobile);
      archive_.End("item");
    }
    archive_.End("manual_subscribers");
    GuidElement("subscriber_type", alarm.subscriber_type);
  }
  archive_.End(name);
}

// The task's "px" is empty, a reference to an earlier object, or a new TaskKeeper with its full
// body. When both nullPointer and objectReference are set, nullPointer wins. The empty and
// reference forms write no task body and return right after closing the pointer element.
void RecordWriter::TaskPointer(const char* name, const Task& task) {
  archive_.BeginObject(name, kTaskPointer, kSharedPointerVersion);
  if (task.nullPointer || task.objectReference) {
    if (task.nullPointer) {
      archive_.NullPointee("px");
    } else {
      // The reference carries the TaskKeeper type and version along with the id of the object it
      // points back to.
      archive_.ReferencePointee("px", "TaskKeeper", versions_.task, *task.objectReference);
    }
    archive_.End(name);
    return;
  }
  archive_.BeginPointee("px", "TaskKeeper", versions_.task);

  // TaskPrivateContext is written at version 0. It holds TaskContext under the same name
  // "context", and the created and updated times follow that inner context.
  archive_.BeginObject("context", "TaskPrivateContext", 0);
  GuidElement("id", task.id);
  archive_.Bool("locked", task.locked);
  archive_.Bool("notes_locked", task.notes_locked);
  archive_.Text("password", task.password);
  archive_.Text("hint_answer", task.hint_answer);
  archive_.Text("hint_question", task.hint_question);
  TaskContext("context", task);
  archive_.Signed("created_time", task.created_time);
  archive_.Signed("updated_time", task.updated_time);
  archive_.End("context");

  TaskList("subtasks", task.subtasks);

  archive_.BeginObject("attachments", "list<pair<_GUID,AttachmentContext>>", 0);
  archive_.CollectionHead(task.attachments.size(), 0);
  for (const Attachment& attachment : task.attachments) {
    archive_.BeginObject("item", "pair<_GUID,AttachmentContext>", 0);
    GuidElement("first", attachment.id);
    archive_.BeginObject("second", "AttachmentContext", 0);
    archive_.Text("name", attachment.name);
    archive_.Signed("type", attachment.type);
    archive_.Signed("dateOfAddition", attachment.dateOfAddition);
    // A given storage_path is used as is. Otherwise the name from AttachmentEntryName has its
    // forward slashes turned into backslashes, so "a/b.png" becomes "a\b.png". The stored size is
    // the content length narrowed to 32 bits.
    std::wstring storagePath = attachment.storage_path.value_or(AttachmentEntryName(attachment));
    if (!attachment.storage_path) std::replace(storagePath.begin(), storagePath.end(), L'/', L'\\');
    FileContext("file_ctx", {static_cast<std::uint32_t>(attachment.content.size()), storagePath, attachment.temp_path});
    archive_.End("second");
    archive_.End("item");
  }
  archive_.End("attachments");

  // resources is a map keyed by GUID. Assignments are sorted by id and the first of any equal ids
  // is kept. Each value pairs a TaskResource with a TaskLoadResource that holds load_max.
  const auto resources = SortedByKey(task.resources, [](const TaskResourceAssignment& item) { return item.id; });
  archive_.BeginObject("resources", "map<_GUID,pair<TaskResource,TaskLoadResource>>", 0);
  archive_.CollectionHead(resources.size(), 0);
  for (const TaskResourceAssignment* resource : resources) {
    archive_.BeginObject("item", "pair<const _GUID,pair<TaskResource,TaskLoadResource>>", 0);
    GuidElement("first", resource->id);
    archive_.BeginObject("second", "pair<TaskResource,TaskLoadResource>", 0);
    TaskResourceRecord("first", resource->resource);
    archive_.BeginObject("second", "TaskLoadResource", 0);
    archive_.Float("load_max", resource->load_max);
    archive_.End("second");
    archive_.End("second");
    archive_.End("item");
  }
  archive_.End("resources");

  archive_.BeginObject("alarms", "list<pair<_GUID,TaskAlarm>>", 0);
  archive_.CollectionHead(task.alarms.size(), 0);
  for (const Alarm& alarm : task.alarms) {
    archive_.BeginObject("item", "pair<_GUID,TaskAlarm>", 0);
    GuidElement("first", alarm.id);
    AlarmRecord("second", alarm);
    archive_.End("item");
  }
  archive_.End("alarms");

  // Tags are a plain GUID list. Properties appear from task version 2, and Pads, gated by the same
  // task version, closes the keeper.
  GuidList("tags", task.tags);
  if (versions_.task >= 2) PropertiesMap("properties", task.properties);
  Pads(task.thoghtpads, versions_.task);

  archive_.End("px");
  archive_.End(name);
}

}  // namespace CorvantiPellora::SampleDocuments::internal
