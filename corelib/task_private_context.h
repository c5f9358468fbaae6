#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/guid_serialization.h"
#include "corelib/record_types.h"
#include "corelib/task_context.h"

namespace CorvantiPellora::CPCoreLib {

// A task as its keeper holds it. id identifies the task in the document (alarm
// identities, the name of its notes entry).
struct TaskPrivateContext {
  CPCommon::Guid id;
  bool locked = false;
  bool notes_locked = false;
  std::wstring password;
  std::wstring hint_question;
  std::wstring hint_answer;
  Time64 created_time = 0;
  Time64 updated_time = 0;
  TaskContext context;

  // The hint answer is stored before the question, the context before the times.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, 0, "TaskPrivateContext");
    archive& make_nvp("id", id);
    archive& make_nvp("locked", locked);
    archive& make_nvp("notes_locked", notes_locked);
    archive& make_nvp("password", password);
    archive& make_nvp("hint_answer", hint_answer);
    archive& make_nvp("hint_question", hint_question);
    archive& make_nvp("context", context);
    archive& make_nvp("created_time", created_time);
    archive& make_nvp("updated_time", updated_time);
  }
};

}  // namespace CorvantiPellora::CPCoreLib
