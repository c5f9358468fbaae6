/*
 * Walks a solution's projects and tasks, and converts a task's stored alarm into a FiredAlarm with
 * recipient lists. WalkTasks visits each non-null project, then its tasks depth first, and stops
 * descending at AlarmsManager::kMaxTaskDepth levels. FillFiredAlarm copies the alarm's texts and
 * identity and adds recipients for each channel its type enables. Those recipients come from the
 * manual list or, through LazyAddressBook, from the address book, which is fetched at most once
 * per LazyAddressBook.
 */
#include "vigilor/internal/document_walk.h"

#include <set>
#include <utility>
#include <vector>

#include "keepers/project_keeper.h"
#include "keepers/solution_keeper.h"
#include "keepers/task_keeper.h"

namespace CorvantiPellora::Tocsinet::internal {
namespace {

using CPCoreLib::AddressBookData;
using CPCoreLib::AddressGroupCtx;
using CPCoreLib::SubscriberCtx;
using CPCoreLib::SubscriberData;
using CPCoreLib::TaskAlarm;

enum class Channel { kEmail, kSms };

// The first group of the book with this id, or null.
const AddressGroupCtx* FindGroup(const AddressBookData& book, const CPCommon::Guid& id) {
  for (const AddressGroupCtx& group : book.group_list) {
    if (group.id == id) return &group;
  }
  return nullptr;
}

// Each pair goes both into the combined list and into its channel's list, so an alarm sent both
// ways lists every person twice in recipients.
void AddRecipient(FiredAlarm& alarm, Channel channel, const std::wstring& name, const std::wstring& address) {
  alarm.recipients.emplace_back(name, address);
  (channel == Channel::kEmail ? alarm.email_recipients : alarm.sms_recipients).emplace_back(name, address);
}

void AddManualRecipients(FiredAlarm& alarm, Channel channel, const TaskAlarm& source) {
  for (const SubscriberData& subscriber : source.manual_subscribers) {
    // Manual subscribers are neither de-duplicated nor checked for an empty address.
    AddRecipient(alarm, channel, subscriber.subscriber_name,
                 channel == Channel::kEmail ? subscriber.subscriber_email : subscriber.subscriber_mobile);
  }
}

// The persons named directly first, in the alarm's order (a repeated id repeated, as
// the alarm lists it), then the members of each group named, in the group's order.
// A member already reached (named directly, or through an earlier group) is not
// added again, so gets one message.
void AddBookRecipients(FiredAlarm& alarm, Channel channel, const TaskAlarm& source, const AddressBookData& book) {
  const auto add = [&alarm, channel](const SubscriberCtx& person) {
    AddRecipient(alarm, channel, person.name, channel == Channel::kEmail ? person.email : person.telephone);
  };
  // Groups are set aside so that all directly named persons come first; an id that names a person
  // is never looked up as a group.
  std::set<CPCommon::Guid> reached;
  std::vector<const AddressGroupCtx*> groups;
  for (const CPCommon::Guid& id : source.alarm_subscribers) {
    if (const SubscriberCtx* person = book.FindSubscriber(id)) {
      reached.insert(person->id);
      add(*person);
    } else if (const AddressGroupCtx* group = FindGroup(book, id)) {
      groups.push_back(group);
    }
  }
  for (const AddressGroupCtx* group : groups) {
    for (const CPCommon::Guid& member : group->subscribers_list) {
      const SubscriberCtx* person = book.FindSubscriber(member);
      // insert's second is false for someone already reached: an alarm naming person A and group
      // {A, B} adds A, then only B.
      if (person != nullptr && reached.insert(person->id).second) add(*person);
    }
  }
}

// How many pairs a channel of source adds when every id names one person: the lists
// are sized once for the common case (a group adds its members on top).
std::size_t MostRecipients(const TaskAlarm& source) {
  // Example: a book alarm naming two persons and one group reserves 3, though the group may add
  // more.
  return source.subscriber_type == CPCoreLib::SubscriberTypeAddressBook ? source.alarm_subscribers.size()
                                                                         : source.manual_subscribers.size();
}

void AddRecipients(FiredAlarm& alarm, Channel channel, const TaskAlarm& source, LazyAddressBook& book) {
  if (source.subscriber_type == CPCoreLib::SubscriberTypeAddressBook) {
    // An empty book list skips the book, so no copy of it is fetched.
    if (!source.alarm_subscribers.empty()) {
      AddBookRecipients(alarm, channel, source, book.Get());
    }
  } else {
    AddManualRecipients(alarm, channel, source);
  }
}

void WalkTask(const std::shared_ptr<KeepersLib::TaskKeeper>& task, int depth,
              const std::function<void(const std::shared_ptr<KeepersLib::TaskKeeper>&)>& visitTask) {
  visitTask(task);
  // Keeps the recursion within the stack whatever the keepers hand out.
  if (depth + 1 >= AlarmsManager::kMaxTaskDepth) {
    return;
  }
  for (const auto& subtask : task->GetSubtasks()) {
    if (subtask) {
      WalkTask(subtask, depth + 1, visitTask);
    }
  }
}

}  // namespace

void WalkTasks(KeepersLib::SolutionKeeper& keeper, const std::function<void(const CPCommon::Guid&)>& visitProject,
               const std::function<void(const std::shared_ptr<KeepersLib::TaskKeeper>&)>& visitTask) {
  for (const auto& project : keeper.GetProjects()) {
    if (!project) {
      continue;
    }
    visitProject(project->GetId());
    for (const auto& task : project->GetSubtasks()) {
      if (task) {
        WalkTask(task, 0, visitTask);
      }
    }
  }
}

std::wstring FormatGuid(const CPCommon::Guid& guid) {
  static constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";
  // 38 characters: braces, 32 hex digits and 4 dashes; the buffer starts as dashes, so each bare
  // ++at steps over one.
  std::wstring text(38, L'-');
  std::size_t at = 0;
  const auto put = [&text, &at](std::uint64_t value, int digits) {
    // Most significant digit first: put(0x2A, 2) writes "2A" and put(0x2A, 4) writes "002A".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      text[at++] = kHexDigits[(value >> shift) & 0xF];
    }
  };
  text[at++] = L'{';
  put(guid.Data1, 8);
  ++at;
  put(guid.Data2, 4);
  ++at;
  put(guid.Data3, 4);
  ++at;
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  ++at;
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text[at] = L'}';
  return text;
}

const AddressBookData& LazyAddressBook::Get() {
  if (!book_) {
    // Copied out on first use, then reused for every later alarm filled through this object.
    book_ = keeper_.GetAddressBook();
  }
  return *book_;
}

void FillFiredAlarm(const CPCommon::Guid& alarmId, const TaskAlarm& source, const TaskFields& task,
                    LazyAddressBook& book, FiredAlarm& alarm) {
  alarm.name = source.name;
  alarm.time = source.alarm_time;
  alarm.type = source.alarm_type;
  alarm.body = source.alarm_body;
  alarm.subject = source.alarm_subject;
  const bool email = IsMailedAlarm(alarm.type);
  const bool sms = IsTextedAlarm(alarm.type);
  // most is 0 for a type with neither channel, so nothing is reserved; with both channels,
  // recipients gets room for two entries per subscriber.
  const std::size_t most = email || sms ? MostRecipients(source) : 0;
  if (most != 0) {
    alarm.recipients.reserve(email && sms ? 2 * most : most);
    (email ? alarm.email_recipients : alarm.sms_recipients).reserve(most);
    if (email && sms) alarm.sms_recipients.reserve(most);
  }
  if (email) {
    AddRecipients(alarm, Channel::kEmail, source, book);
  }
  if (sms) {
    AddRecipients(alarm, Channel::kSms, source, book);
  }
  alarm.task_name = task.taskName;
  alarm.id.file_name = task.key;
  alarm.id.task_id = task.taskId;
  alarm.id.alarm_id = FormatGuid(alarmId);
  alarm.id.proj_id = task.projectId;
}

void AppendProjectPlaceholders(KeepersLib::SolutionKeeper& keeper, FiredAlarmList& out) {
  // Null projects are skipped, as in WalkTasks; this id comes from GuidToString, not FormatGuid.
  for (const auto& project : keeper.GetProjects()) {
    if (project) {
      FiredAlarm placeholder;
      placeholder.id.proj_id = CPCommon::GuidToString(project->GetId());
      out.push_back(std::move(placeholder));
    }
  }
}

}  // namespace CorvantiPellora::Tocsinet::internal
