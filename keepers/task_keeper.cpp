#include "keepers/task_keeper.h"

#include "richtext/notes_codec.h"

namespace CorvantiPellora::KeepersLib {

TaskKeeper::TaskKeeper() = default;

TaskKeeper::~TaskKeeper() = default;

CPCommon::Guid TaskKeeper::GetId() const {
  std::lock_guard guard(lock_);
  return context.id;
}

CPCoreLib::TaskPrivateContext TaskKeeper::GetContext() const {
  std::lock_guard guard(lock_);
  return context;
}

TaskKeeper::Subtasks TaskKeeper::GetSubtasks() const {
  std::lock_guard guard(lock_);
  return subtasks;
}

TaskKeeper::Alarms TaskKeeper::GetAlarms() const {
  std::lock_guard guard(lock_);
  return alarms;
}

void TaskKeeper::ApplyToAlarms(const std::function<void(const Alarms&)>& read) const {
  std::lock_guard guard(lock_);
  read(alarms);
}

void TaskKeeper::ApplyToNotes(const std::function<void(std::string&)>& function) {
  std::lock_guard guard(lock_);
  function(context.context.notes.first);
}

void TaskKeeper::ConvertNotesToRtf(StorageLib::ReadBudget& budget) {
  std::lock_guard guard(lock_);
  std::string& notes = context.context.notes.first;
  if (notes.compare(0, 5, "{\\rtf") != 0) {
    // A text that does not decode is left as it is.
    RichTextLib::NotesCodec(notes, notes, [&budget](std::uint32_t length) { budget.Take(length); });
  }
  // The loader has checked that the subtasks form a tree of bounded depth.
  for (const auto& subtask : subtasks) subtask->ConvertNotesToRtf(budget);
}

}  // namespace CorvantiPellora::KeepersLib
