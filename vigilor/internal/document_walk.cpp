#include "vigilor/internal/document_walk.h"

#include "common/guid.h"
#include "corelib/address_book_data.h"
#include "corelib/task_alarm.h"
#include "keepers/project_keeper.h"
#include "keepers/solution_keeper.h"
#include "keepers/task_keeper.h"

namespace CorvantiPellora::Tocsinet::internal {
namespace {

using CPCoreLib::AddressBookData;
using CPCoreLib::SubscriberCtx;
using CPCoreLib::SubscriberData;
using CPCoreLib::TaskAlarm;

enum class Channel { kEmail, kSms };

void AddRecipient(FiredAlarm& alarm, Channel channel, const std::wstring& name, const std::wstring& address) {
  alarm.recipients.emplace_back(name, address);
  (channel == Channel::kEmail ? alarm.email_recipients : alarm.sms_recipients).emplace_back(name, address);
}

void AddManualRecipients(FiredAlarm& alarm, Channel channel, const TaskAlarm& source) {
  for (const SubscriberData& subscriber : source.manual_subscribers) {
    AddRecipient(alarm, channel, subscriber.subscriber_name,
                 channel == Channel::kEmail ? subscriber.subscriber_email : subscriber.subscriber_mobile);
  }
}

// Only persons are matched: a group's id selects nobody.
void AddBookRecipients(FiredAlarm& alarm, Channel channel, const TaskAlarm& source, const AddressBookData& book) {
  for (const CPCommon::Guid& id : source.alarm_subscribers) {
    for (const SubscriberCtx& person : book.subscribers_list) {
      if (person.id == id) {
        AddRecipient(alarm, channel, person.name, channel == Channel::kEmail ? person.email : person.telephone);
        break;
      }
    }
  }
}

void AddRecipients(FiredAlarm& alarm, Channel channel, const TaskAlarm& source, const AddressBookData& book) {
  if (source.subscriber_type == CPCoreLib::SubscriberTypeAddressBook) {
    AddBookRecipients(alarm, channel, source, book);
  } else {
    AddManualRecipients(alarm, channel, source);
  }
}

struct Walk {
  const std::wstring& key;
  const AlarmPredicate& predicate;
  const std::wstring& projectId;
  const AddressBookData& book;
  FiredAlarmList& out;

  void Task(KeepersLib::TaskKeeper& task, int depth) {
    const auto alarms = task.GetAlarms();
    const auto context = task.GetContext();
    const std::wstring taskId = CPCommon::GuidToString(context.id);
    for (const auto& [alarmGuid, source] : alarms) {
      FiredAlarm alarm;
      alarm.name = source.name;
      alarm.time = source.alarm_time;
      alarm.type = source.alarm_type;
      alarm.body = source.alarm_body;
      alarm.subject = source.alarm_subject;
      if (alarm.type == 1 || alarm.type == 3) {
        AddRecipients(alarm, Channel::kEmail, source, book);
      }
      if (alarm.type == 2 || alarm.type == 3) {
        AddRecipients(alarm, Channel::kSms, source, book);
      }
      if (!context.context.inkMode) {
        alarm.task_name = context.context.name.plain_text;
      }
      alarm.id.file_name = key;
      alarm.id.task_id = taskId;
      alarm.id.alarm_id = CPCommon::GuidToString(alarmGuid);
      alarm.id.proj_id = projectId;
      if (!predicate || predicate(alarm)) {
        out.push_back(std::move(alarm));
      }
    }
    // Keeps the recursion within the stack whatever the keepers hand out.
    if (depth + 1 >= AlarmsManager::kMaxTaskDepth) {
      return;
    }
    for (const auto& subtask : task.GetSubtasks()) {
      if (subtask) {
        Task(*subtask, depth + 1);
      }
    }
  }
};

}  // namespace

void CollectDocumentAlarms(KeepersLib::SolutionKeeper& keeper, const std::wstring& key,
                           const AlarmPredicate& predicate, FiredAlarmList& out) {
  const AddressBookData book = keeper.GetAddressBook();
  for (const auto& project : keeper.GetProjects()) {
    if (!project) {
      continue;
    }
    const std::wstring projectId = CPCommon::GuidToString(project->GetId());
    Walk walk{key, predicate, projectId, book, out};
    for (const auto& task : project->GetSubtasks()) {
      if (task) {
        walk.Task(*task, 0);
      }
    }
  }
}

void AppendProjectPlaceholders(KeepersLib::SolutionKeeper& keeper, FiredAlarmList& out) {
  for (const auto& project : keeper.GetProjects()) {
    if (project) {
      FiredAlarm placeholder;
      placeholder.id.proj_id = CPCommon::GuidToString(project->GetId());
      out.push_back(std::move(placeholder));
    }
  }
}

}  // namespace CorvantiPellora::Tocsinet::internal
