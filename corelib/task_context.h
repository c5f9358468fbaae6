/*
 * Declares a task's display and scheduling properties and their archive form at class version 2.
 * The styled name and summary are TaskTextFormat objects. Their own serialize methods re-sort each
 * text into plain or RTF. Every other member is a plain number, flag or pair. Only the three tree
 * flags depend on the stored version.
 */
#pragma once

#include <cstdint>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "corelib/ink_notes.h"
#include "corelib/record_types.h"
#include "corelib/task_text_format.h"

namespace CorvantiPellora::CPCoreLib {

// A task's properties. name is the task's title; notes.first the notes as narrow
// text (RTF, or the compressed form in old documents), filled by the loader.
struct TaskContext {
  // Keep this equal to BOOST_CLASS_VERSION at the end of the file. Writing stores that number, and
  // reading passes this one to CheckStoredVersion.
  static constexpr unsigned int kClassVersion = 2;

  bool inkMode = false;
  NotesPair notes{std::string(), kWhiteColor};
  InkNotes_t ink_notes;
  bool is_expanded = true;
  // priority, the three times and percent_complete start at -1. Every record overwrites them,
  // because they are read at every version.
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
  // kNoColor is the all-ones value, distinct from kWhiteColor, which the notes use.
  std::uint32_t task_color = kNoColor;
  bool show_on_gantt = true;
  std::int64_t effort = 0;
  bool show_on_calendar = false;
  std::uint32_t task_calendar_color = kNoColor;
  bool balance_task_load = false;
  bool calc_task_effort = false;
  bool show_start_time_on_tree = false;
  bool show_end_time_on_tree = false;
  bool show_resources_on_tree = false;
  // Reading or writing these calls TaskTextFormat::serialize. That call classifies the stored text
  // again, so it changes the members on writes as well.
  TaskTextFormat name;
  TaskTextFormat summary;

  // The texts are stored first, and "limit_type" before "percent_complete".
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "TaskContext");
    // The XML archive expects the elements in exactly this order and with these names. Moving or
    // renaming one makes existing documents fail with an "XML start/end tag mismatch" error.
    archive& make_nvp("name", name);
    archive& make_nvp("summary", summary);
    archive& make_nvp("inkMode", inkMode);
    archive& make_nvp("notes", notes);
    archive& make_nvp("ink_notes", ink_notes);
    archive& make_nvp("is_expanded", is_expanded);
    archive& make_nvp("priority", priority);
    archive& make_nvp("start_time", start_time);
    archive& make_nvp("end_time", end_time);
    archive& make_nvp("real_duration", real_duration);
    archive& make_nvp("limit_time", limit_time);
    archive& make_nvp("limit_type", limit_type);
    archive& make_nvp("percent_complete", percent_complete);
    archive& make_nvp("pen_width", pen_width);
    archive& make_nvp("default_alarm", default_alarm);
    archive& make_nvp("rank_sharing", rank_sharing);
    archive& make_nvp("milestone", milestone);
    archive& make_nvp("task_color", task_color);
    archive& make_nvp("show_on_gantt", show_on_gantt);
    archive& make_nvp("effort", effort);
    archive& make_nvp("show_on_calendar", show_on_calendar);
    archive& make_nvp("task_calendar_color", task_calendar_color);
    archive& make_nvp("balance_task_load", balance_task_load);
    archive& make_nvp("calc_task_effort", calc_task_effort);
    // Version 0 and 1 records stop after calc_task_effort. The three flags then keep their values
    // from before the read, false for a new object.
    if (version >= 2) {
      archive& make_nvp("show_start_time_on_tree", show_start_time_on_tree);
      archive& make_nvp("show_end_time_on_tree", show_end_time_on_tree);
      archive& make_nvp("show_resources_on_tree", show_resources_on_tree);
    }
  }
};

}  // namespace CorvantiPellora::CPCoreLib

BOOST_CLASS_VERSION(CorvantiPellora::CPCoreLib::TaskContext, 2)
