#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/guid.h"

// A host document described as plain values, for DocumentWriter. Every member has
// the default that a new record of the host has, so a test fills in only what it
// looks at. Members that mirror a stored record member carry that member's name.
namespace CorvantiPellora::SampleDocuments {

using CPCommon::Guid;
using Time64 = std::int64_t;

// subscriber_type values of an alarm.
inline constexpr Guid kSubscriberTypeManual{};
inline constexpr Guid kSubscriberTypeAddressBook{0, 1, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// alarm_type values.
enum AlarmKind : std::int32_t { kPopupOnly = 0, kEmail = 1, kSms = 2, kEmailAndSms = 3 };

// A recipient typed in by hand.
struct ManualRecipient {
  std::wstring subscriber_name;
  std::wstring subscriber_mobile;
  std::wstring subscriber_email;
};

struct Alarm {
  Guid id;
  std::wstring name;
  Time64 alarm_time = 0;  // local wall-clock time counted as UTC
  Time64 added_time = 0;
  Time64 modify_time = 0;
  std::int32_t alarm_type = kPopupOnly;  // any value may be written
  std::wstring alarm_subject;
  std::wstring alarm_body;
  std::vector<Guid> alarm_subscribers;  // address-book ids (subscribers or groups)
  std::vector<ManualRecipient> manual_subscribers;
  Guid subscriber_type = kSubscriberTypeManual;
};

// A styled text (a task's name or summary). text is stored as it is: RTF when it
// begins with "{\rtf", plain otherwise.
struct TextFormat {
  std::wstring text;
  bool italic = false;
  bool bold = false;
  bool underlined = false;
  bool crosslined = false;
  std::uint32_t text_color = 0;
  std::wstring font_name = L"Arial";
  std::uint32_t font_size = 10;
  std::uint32_t bkColor = 0xFFFFFF;
  bool use_custom_font = false;
};

struct InkNotes {
  std::pair<std::wstring, std::wstring> first;
  std::uint32_t second = 0xFFFFFF;
};

// A thought pad under its key. A keeper of class version 3 stores only key and pad.
struct Thoughtpad {
  std::wstring key;
  std::wstring pad;
  std::uint32_t bk_color = 0xFFFFFFFF;
  std::int32_t scrollPosX = 0;
  std::int32_t scrollPosY = 0;
  std::pair<std::int32_t, std::int32_t> zoom{1, 1};
};

// A file attached to a task. content is stored in the container under
// "cp_files/" + the registry text of fileId + the extension of name; storage_path
// and temp_path are what the record holds (storage_path defaults to that entry
// with a backslash, temp_path to nothing) and may be set to anything for tests.
struct Attachment {
  Guid id;
  Guid fileId;
  std::int32_t type = 0;
  std::wstring name = L"attachment.txt";
  Time64 dateOfAddition = 0;
  std::string content;
  std::optional<std::wstring> storage_path;
  std::wstring temp_path;
  bool writeEntry = true;
};

struct TaskResource {
  std::wstring resource;
  Guid calendar;
  Time64 date = 0;
  float cost = 0;
  std::int32_t timed_cost = 0;
  std::int64_t availability = 0;
  std::int32_t timed_availability = 0;
};

// One entry of a task's resource map: key, resource and its load.
struct TaskResourceAssignment {
  Guid id;
  TaskResource resource;
  float load_max = 0;
};

// Properties are a map: they are written sorted by key, one entry per key.
using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

struct Task {
  // TaskPrivateContext
  Guid id;
  bool locked = false;
  bool notes_locked = false;
  std::wstring password;
  std::wstring hint_question;
  std::wstring hint_answer;
  Time64 created_time = 0;
  Time64 updated_time = 0;
  // TaskContext
  bool inkMode = false;
  // The task's notes as narrow bytes, in practice RTF; empty for none. How they
  // are stored depends on the document's version (DocumentWriter).
  std::string notes;
  std::uint32_t notesColor = 0xFFFFFF;  // second member of the notes pair
  InkNotes ink_notes;
  bool is_expanded = true;
  std::int32_t priority = -1;
  Time64 start_time = -1;
  Time64 end_time = -1;
  std::int64_t real_duration = 0;
  Time64 limit_time = -1;
  std::int32_t percent_complete = -1;
  std::int32_t limit_type = 1;
  std::uint32_t pen_width = 1;
  bool default_alarm = false;
  bool rank_sharing = true;
  bool milestone = false;
  std::uint32_t task_color = 0xFFFFFFFF;
  bool show_on_gantt = true;
  std::int64_t effort = 0;
  bool show_on_calendar = false;
  std::uint32_t task_calendar_color = 0xFFFFFFFF;
  bool balance_task_load = false;
  bool calc_task_effort = false;
  bool show_start_time_on_tree = false;
  bool show_end_time_on_tree = false;
  bool show_resources_on_tree = false;
  TextFormat name;
  TextFormat summary;
  // TaskKeeper
  std::vector<Task> subtasks;
  std::vector<Alarm> alarms;
  std::vector<Attachment> attachments;
  std::vector<TaskResourceAssignment> resources;  // a map: written sorted by id
  std::vector<Guid> tags;
  Properties properties;
  std::vector<Thoughtpad> thoghtpads;
  // Overrides of the notes rules, for tests: the text the task's archive holds, and
  // whether the notes entry is written (documents of version 2 or more).
  std::optional<std::string> archivedNotes;
  bool writeNotesEntry = true;
  // Crafted pointers, for tests: the task's shared pointer is written empty, or as
  // a reference to the object already written under this object id (a cycle when
  // it names an ancestor); nothing else of the task is written then.
  bool nullPointer = false;
  std::optional<unsigned int> objectReference;
};

struct Project {
  // ProjectPrivateContext
  Guid id;
  Time64 creation_time = 0;
  Time64 updated_time = 0;
  bool locked = false;
  std::wstring password;
  std::wstring hint_answer;
  std::wstring hint_question;
  // ProjectHiddenContext
  bool hidden = false;
  Guid old_proj_after;
  Guid old_stack;
  // ProjectContext
  std::wstring name = L"Project";
  std::wstring subject;
  std::wstring category;
  std::wstring author;
  std::wstring doc_manager;
  std::wstring description;
  std::wstring company_;
  std::wstring keywords_;
  std::string rtf_notes;
  std::uint32_t rtfNotesColor = 0xFFFFFF;
  InkNotes ink_notes;
  bool use_tax = false;
  std::wstring taxName;
  float tax = 0;
  // ProjectKeeper
  std::vector<Task> subtasks;
  Properties properties;
  std::vector<Thoughtpad> thoghtpads;
};

struct Subscriber {
  Guid id;
  std::wstring name;
  std::wstring telephone;
  std::wstring email;
};

struct SubscriberGroup {
  Guid id;
  std::wstring name;
  std::vector<Guid> subscribers_list;
};

struct AddressBook {
  std::vector<SubscriberGroup> group_list;
  std::vector<Subscriber> subscribers_list;
};

struct FileReference {
  std::uint32_t size = 0;
  std::wstring storage_path;
  std::wstring temp_path;
};

struct ProjectVersion {
  std::wstring name;
  std::wstring id;
  Time64 creation_time = 0;
  FileReference file_ctx;
};

struct ProjectVersions {
  Guid project;
  std::vector<ProjectVersion> versions;
};

struct Link {
  Guid key;
  Guid head;
  Guid tail;
  std::int64_t lag = 0;
  std::wstring notes;
  std::int32_t type = 0;
};

struct Day {
  bool day_off = false;
  std::uint32_t start_time = 0;
  std::uint32_t end_time = 0;
  std::uint32_t start_break = 0;
  std::uint32_t end_break = 0;
};

struct Holiday {
  std::uint32_t key = 0;  // except_days is a map: written sorted by key
  std::wstring name;
  Time64 date = 0;
  bool take_part_in_calc = false;
  Day day;
};

struct Calendar {
  Guid key;
  std::wstring name;
  Day std_day;
  std::int32_t off_days = 0;
  std::vector<Holiday> except_days;
};

struct SolutionResource {
  Guid key;
  TaskResource resource;
};

struct Tag {
  Guid key;
  std::wstring name;
  std::wstring purpose;
  std::vector<std::uint8_t> image;
};

struct Filter {
  Guid key;
  std::wstring name;
  std::vector<Guid> targets;
  std::vector<Guid> exceptions;
};

struct Stack {
  Guid key;
  std::wstring name;
  std::wstring summary;
  std::int32_t color = 0;
  std::vector<Guid> projects;
  std::uint32_t number = 1;
  Time64 created_time = 0;
  Time64 updated_time = 0;
  bool expanded = true;
};

struct Section {
  Guid key;
  std::vector<Stack> stacks;
};

struct StackColor {
  std::wstring name;
  std::wstring description;
  std::uint32_t color = 0;
  std::uint32_t back_color = 0;
};

struct SampleDocument {
  // The "version" element, written by solutions of class version 2 or more.
  std::int32_t version = 3;
  std::vector<Project> projects;
  // projects_to_name as stored; when absent, every project with its name in order.
  std::optional<std::vector<std::pair<Guid, std::wstring>>> projects_to_name;
  std::vector<ProjectVersions> projects_versions;
  std::vector<Link> task_links;
  std::vector<SolutionResource> resources;
  std::vector<Calendar> calendar;
  Properties properties;
  std::vector<Tag> tags;
  std::vector<Filter> filters;
  std::vector<Section> multiview_sections;
  std::vector<StackColor> multiview_colors;
  AddressBook address_book;
};

}  // namespace CorvantiPellora::SampleDocuments
