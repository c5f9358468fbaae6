/*
 * Gives copies of a project's id and task list under the project's lock, and passes note
 * conversion to each task while that lock is held.
 */
#include "keepers/project_keeper.h"

namespace CorvantiPellora::KeepersLib {

ProjectKeeper::ProjectKeeper() = default;

ProjectKeeper::~ProjectKeeper() = default;

CPCommon::Guid ProjectKeeper::GetId() const {
  std::lock_guard guard(lock_);
  return context.id;
}

TaskKeeper::Subtasks ProjectKeeper::GetSubtasks() const {
  std::lock_guard guard(lock_);
  return subtasks;
}

void ProjectKeeper::ConvertNotesToRtf(StorageLib::ReadBudget& budget) {
  std::lock_guard guard(lock_);
  for (const auto& task : subtasks) task->ConvertNotesToRtf(budget);
}

}  // namespace CorvantiPellora::KeepersLib
