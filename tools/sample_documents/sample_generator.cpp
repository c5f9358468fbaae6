/*
 * Builds a SampleDocument deterministically from GeneratorOptions. GuidSource draws every
 * identifier from one mt19937_64 seeded with options.seed, so the order of Next calls fixes each
 * id. MakeSampleDocument fills the address book first, because MakeAlarm points address-book
 * alarms at its first two subscribers and its first group. Projects follow: each task gets its own
 * alarms before its subtasks, recursively, and a project's attachment comes after all its tasks.
 * alarmCounter runs across the whole document, so alarm kinds and recipient forms keep cycling
 * from task to task.
 */
#include "tools/sample_documents/sample_generator.h"

#include <random>
#include <string>

namespace CorvantiPellora::SampleDocuments {
namespace {

class GuidSource {
 public:
  explicit GuidSource(std::uint64_t seed) : engine_(seed) {}

  // Two draws per id. The top 32 bits of the first go to Data1, its bits 16 to 31 to Data2, and
  // its low 12 bits to Data3. The second fills Data4 low byte first.
  Guid Next() {
    const std::uint64_t high = engine_();
    const std::uint64_t low = engine_();
    Guid guid;
    guid.Data1 = static_cast<std::uint32_t>(high >> 32);
    guid.Data2 = static_cast<std::uint16_t>(high >> 16);
    // Sets version nibble 4 in the top bits of Data3.
    guid.Data3 = static_cast<std::uint16_t>((high & 0x0FFF) | 0x4000);  // random form
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(low >> (8 * i));
    // Forces the top two bits of Data4[0] to 10, the variant bits of a random identifier.
    guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
    return guid;
  }

 private:
  std::mt19937_64 engine_;
};

struct Builder {
  // A reference to the caller's options, which must outlive the Builder.
  const GeneratorOptions& options;
  GuidSource guids;
  AddressBook book;
  // Numbers alarms document-wide. Alarm names, kinds, offsets and recipient forms all follow from
  // it.
  int alarmCounter = 0;

  Alarm MakeAlarm(const std::wstring& taskTitle) {
    const int n = alarmCounter++;
    Alarm alarm;
    alarm.id = guids.Next();
    alarm.name = L"Alarm " + std::to_wstring(n + 1) + L" of " + taskTitle;
    const auto& offsets = options.alarmOffsets;
    // Offsets are used cyclically. With the four defaults, the fifth alarm (n=4) takes
    // offsets[0]=60. An empty list gives 0.
    const std::int64_t offset = offsets.empty() ? 0 : offsets[static_cast<std::size_t>(n) % offsets.size()];
    alarm.alarm_time = options.now + offset;
    alarm.added_time = options.now - 86400;
    alarm.modify_time = options.now - 3600;
    // n%4 cycles through the four AlarmKind values in order. Popup alarms get no subject or body.
    alarm.alarm_type = n % 4;
    if (alarm.alarm_type != kPopupOnly) {
      alarm.alarm_subject = L"Reminder: " + taskTitle;
      alarm.alarm_body = L"Please look at \"" + taskTitle + L"\" & report.\r\nThank you.";
    }
    // The recipient form changes every four alarms: n 0–3 manual, 4–7 two subscribers, 8–11 the
    // group, then again. With four alarms per task, each task's alarms share one form.
    switch (n / 4 % 3) {
      case 0:
        alarm.manual_subscribers.push_back(
            {L"Manual Recipient " + std::to_wstring(n + 1), L"+15550100" + std::to_wstring(n % 100),
             L"manual" + std::to_wstring(n + 1) + L"@example.org"});
        break;
      case 1:
        alarm.subscriber_type = kSubscriberTypeAddressBook;
        // Needs at least two subscribers and one group already in book. MakeSampleDocument adds
        // them before any task.
        alarm.alarm_subscribers = {book.subscribers_list[0].id, book.subscribers_list[1].id};
        break;
      default:
        alarm.subscriber_type = kSubscriberTypeAddressBook;
        alarm.alarm_subscribers = {book.group_list[0].id};
        break;
    }
    return alarm;
  }

  Task MakeTask(const std::wstring& title, int level) {
    Task task;
    task.id = guids.Next();
    task.name.text = title;
    task.summary.text = L"Summary of " + title;
    task.created_time = options.now - 7 * 86400;
    task.updated_time = options.now - 86400;
    task.start_time = options.now - 86400;
    task.end_time = options.now + 6 * 86400;
    // Level 0 gives 0 %, level 1 gives 25 %, up to 100 % at level 4, then the cycle repeats.
    // Priority is the level itself.
    task.percent_complete = 25 * (level % 5);
    task.priority = level;
    if (options.notes) {
      std::string ascii;
      // Notes are narrow bytes, so any wide character from 0x80 up becomes '?'.
      for (wchar_t c : title) ascii += c < 0x80 ? static_cast<char>(c) : '?';
      task.notes = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\r\n\\f0\\fs20 Notes of " + ascii + "\\par\r\n}";
    }
    // Alarms are made before subtasks, so a parent's alarms take the lower counter values.
    // Subtasks recurse while level < depth: depth 1 gives titles such as "Task 1.2.1" under "Task
    // 1.2".
    for (int i = 0; i < options.alarmsPerTask; ++i) task.alarms.push_back(MakeAlarm(title));
    if (level < options.depth) {
      for (int i = 0; i < options.subtasksPerTask; ++i) {
        task.subtasks.push_back(MakeTask(title + L"." + std::to_wstring(i + 1), level + 1));
      }
    }
    return task;
  }
};

}  // namespace

SampleDocument MakeSampleDocument(const GeneratorOptions& options) {
  // The GuidSource is seeded here, so the first three Next calls are the subscribers' ids.
  Builder builder{options, GuidSource(options.seed), {}, 0};
  AddressBook& book = builder.book;
  const wchar_t* names[] = {L"Ann Archer", L"Bob Baker", L"Cleo Carter"};
  for (int i = 0; i < 3; ++i) {
    Subscriber subscriber;
    subscriber.id = builder.guids.Next();
    subscriber.name = names[i];
    subscriber.telephone = L"+1555020" + std::to_wstring(i);
    subscriber.email = std::wstring(1, static_cast<wchar_t>(L'a' + i)) + L".person@example.org";
    book.subscribers_list.push_back(subscriber);
  }
  SubscriberGroup group;
  group.id = builder.guids.Next();
  group.name = L"Team";
  // The group holds the second and third subscribers.
  group.subscribers_list = {book.subscribers_list[1].id, book.subscribers_list[2].id};
  book.group_list.push_back(group);

  SampleDocument document;
  for (int p = 0; p < options.projects; ++p) {
    Project project;
    project.id = builder.guids.Next();
    project.name = L"Project " + std::to_wstring(p + 1);
    project.author = L"Sample writer";
    project.creation_time = options.now - 30 * 86400;
    project.updated_time = options.now - 86400;
    for (int t = 0; t < options.tasksPerProject; ++t) {
      project.subtasks.push_back(builder.MakeTask(L"Task " + std::to_wstring(p + 1) + L"." + std::to_wstring(t + 1), 0));
    }
    // The first top-level task gets the attachment, and only when the project has tasks. Its two
    // ids are drawn after all of that project's tasks, so changing any count changes them.
    if (options.attachments && !project.subtasks.empty()) {
      Attachment attachment;
      attachment.id = builder.guids.Next();
      attachment.fileId = builder.guids.Next();
      attachment.name = L"readme.txt";
      attachment.dateOfAddition = options.now - 86400;
      attachment.content = "An attached file of " + std::to_string(p + 1) + ".\r\n";
      project.subtasks.front().attachments.push_back(attachment);
    }
    document.projects.push_back(std::move(project));
  }
  // Moved only after every alarm has copied the ids it needs.
  document.address_book = std::move(book);
  return document;
}

}  // namespace CorvantiPellora::SampleDocuments
