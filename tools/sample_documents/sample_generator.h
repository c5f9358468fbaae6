#pragma once

#include <cstdint>
#include <vector>

#include "tools/sample_documents/sample_document.h"

namespace CorvantiPellora::SampleDocuments {

// What MakeSampleDocument builds. The same options and seed give the same
// document, byte for byte.
struct GeneratorOptions {
  int projects = 1;
  int tasksPerProject = 2;   // top-level tasks of each project
  int subtasksPerTask = 1;   // children of each task at every level
  int depth = 1;             // levels of subtasks below the top-level tasks
  int alarmsPerTask = 4;     // kinds cycle popup, e-mail, SMS, e-mail and SMS
  // "Now" as alarm times count it: local wall-clock seconds written as UTC.
  Time64 now = 0;
  // Alarm times relative to now, used in turn.
  std::vector<std::int64_t> alarmOffsets{60, 300, 3600, 86400};
  std::uint64_t seed = 1;
  bool notes = true;
  bool attachments = true;   // one attached file on the first task of each project
};

// A document with an address book of three subscribers and one group, and
// projects of nested tasks whose alarms cycle through the kinds and through the
// recipient forms: manual recipients, address-book subscribers, a group.
SampleDocument MakeSampleDocument(const GeneratorOptions& options);

}  // namespace CorvantiPellora::SampleDocuments
