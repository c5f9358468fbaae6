#pragma once

#include <cstddef>
#include <list>
#include <stdexcept>
#include <string>
#include <utility>

// Boost 1.74's list.hpp uses this header without including it.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>

#include "corelib/record_types.h"
#include "keepers/thoughtpad_data.h"

namespace CorvantiPellora::KeepersLib::internal {

// Deepest chain of subtasks a document may hold. Far above what people build, and
// low enough that reading and walking such a chain stays well inside a thread's stack.
inline constexpr std::size_t kMaxTaskDepth = 256;

// Counts the tasks being read on this thread, one inside the other; each project
// thread reads its own archive, so the count is per thread.
class TaskNestingGuard {
 public:
  TaskNestingGuard() {
    if (++Depth() > kMaxTaskDepth) {
      --Depth();
      throw std::length_error("subtasks nested too deeply");
    }
  }
  ~TaskNestingGuard() { --Depth(); }
  TaskNestingGuard(const TaskNestingGuard&) = delete;
  TaskNestingGuard& operator=(const TaskNestingGuard&) = delete;

 private:
  static std::size_t& Depth() {
    thread_local std::size_t depth = 0;
    return depth;
  }
};

using Thoughtpads = std::list<std::pair<std::wstring, ThoughtpadData_t>>;

// Class version 3 stored the pads as plain (key, text) pairs under "thoughtpad";
// version 4 stores them whole under "thoghtpads". Older versions have none.
template <class Archive>
void SerializeThoughtpads(Archive& archive, unsigned int version, Thoughtpads& pads) {
  if (version == 3) {
    std::list<CPCoreLib::WideStringPair> stored;
    archive& boost::serialization::make_nvp("thoughtpad", stored);
    for (auto& [key, text] : stored) {
      ThoughtpadData_t pad;
      pad.pad = std::move(text);
      pads.emplace_back(key, std::move(pad));
    }
  } else if (version >= 4) {
    archive& boost::serialization::make_nvp("thoghtpads", pads);
  }
}

}  // namespace CorvantiPellora::KeepersLib::internal
