#pragma once

#include <string>
#include <tuple>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "common/archive_version.h"

namespace CorvantiPellora::Tocsinet {

// Identity of one alarm. file_name is the engine's document key (MakeFileKey); the
// three ids are GUIDs in registry text. Stored in alarms_settings.xml, so the field
// order and the element names are part of that file's form.
struct AlarmId_t {
  std::wstring file_name;
  std::wstring task_id;
  std::wstring alarm_id;
  std::wstring proj_id;

  // Code unit by code unit over the four fields in member order.
  friend bool operator<(const AlarmId_t& left, const AlarmId_t& right) {
    return std::tie(left.file_name, left.task_id, left.alarm_id, left.proj_id) <
           std::tie(right.file_name, right.task_id, right.alarm_id, right.proj_id);
  }
  friend bool operator==(const AlarmId_t&, const AlarmId_t&) = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    CPCommon::CheckStoredVersion(version, 0, "AlarmId_t");
    archive& boost::serialization::make_nvp("file_name", file_name);
    archive& boost::serialization::make_nvp("task_id", task_id);
    archive& boost::serialization::make_nvp("alarm_id", alarm_id);
    archive& boost::serialization::make_nvp("proj_id", proj_id);
  }
};

}  // namespace CorvantiPellora::Tocsinet
